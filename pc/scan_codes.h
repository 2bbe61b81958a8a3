// BIOS scan codes of the keys the door code and the console name by name:
// the high byte of an int 16h keystroke on a US keyboard.
#pragma once
#include <cstdint>

namespace pc::scan {

constexpr uint8_t kEsc = 0x01, kBackspace = 0x0E, kTab = 0x0F, kEnter = 0x1C;
// Alt with a letter: the letter key's own scan code.
constexpr uint8_t kAltQ = 0x10, kAltR = 0x13, kAltI = 0x17, kAltS = 0x1F, kAltA = 0x1E, kAltF = 0x21, kAltG = 0x22,
                  kAltH = 0x23, kAltX = 0x2D, kAltC = 0x2E, kAltV = 0x2F, kAltM = 0x32;
// F1..F10 run 3Bh..44h; Shift, Ctrl and Alt with them 54h.., 5Eh.., 68h..
constexpr uint8_t kF1 = 0x3B, kF2 = 0x3C, kF3 = 0x3D, kF7 = 0x41, kF10 = 0x44;
constexpr uint8_t kShiftF1 = 0x54, kCtrlF1 = 0x5E, kCtrlF10 = 0x67, kAltF1 = 0x68;
constexpr uint8_t kHome = 0x47, kUp = 0x48, kPgUp = 0x49, kLeft = 0x4B, kCentre = 0x4C, kRight = 0x4D, kEnd = 0x4F,
                  kDown = 0x50, kPgDn = 0x51, kIns = 0x52, kDel = 0x53;
// Alt-1..Alt-9 78h..80h, Alt-0 81h.
constexpr uint8_t kAlt1 = 0x78, kAlt0 = 0x81;

}  // namespace pc::scan
