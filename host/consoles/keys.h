// Turns the bytes a terminal sends for key presses (xterm and VT forms, as
// tmux passes them on) into BIOS keystrokes: scan code << 8 | character, as a
// US keyboard gives them through int 16h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pc/scan_codes.h"

namespace host {

// A few BIOS keystrokes by name, for the console and its tests.
namespace bios_key {
constexpr uint16_t Key(uint8_t scan, uint8_t character = 0) { return uint16_t(scan << 8 | character); }
constexpr uint16_t kEnter = Key(pc::scan::kEnter, 0x0D), kBackspace = Key(pc::scan::kBackspace, 0x08),
                   kEsc = Key(pc::scan::kEsc, 0x1B), kTab = Key(pc::scan::kTab, 0x09);
constexpr uint16_t kShiftTab = Key(pc::scan::kTab);
constexpr uint16_t kHome = Key(pc::scan::kHome), kUp = Key(pc::scan::kUp), kPgUp = Key(pc::scan::kPgUp),
                   kLeft = Key(pc::scan::kLeft), kCentre = Key(pc::scan::kCentre);
constexpr uint16_t kRight = Key(pc::scan::kRight), kEnd = Key(pc::scan::kEnd), kDown = Key(pc::scan::kDown),
                   kPgDn = Key(pc::scan::kPgDn);
constexpr uint16_t kIns = Key(pc::scan::kIns), kDel = Key(pc::scan::kDel);
constexpr uint16_t kF1 = Key(pc::scan::kF1);            // F1..F10: 3B00h..4400h
constexpr uint16_t kShiftF1 = Key(pc::scan::kShiftF1);  // ..5D00h
constexpr uint16_t kCtrlF1 = Key(pc::scan::kCtrlF1);    // ..6700h
constexpr uint16_t kAltF1 = Key(pc::scan::kAltF1);      // ..7100h
constexpr uint16_t kAlt1 = Key(pc::scan::kAlt1);        // Alt-1..Alt-9 7800h..8000h, Alt-0 8100h
}  // namespace bios_key

// Streaming decoder: bytes in, keystrokes out. Escape sequences may arrive
// split across reads; a sequence that is still open when the input pauses is
// settled by Flush() (a lone ESC is the Esc key). Never fails on input:
// unknown or overlong sequences are dropped.
class KeyDecoder {
 public:
  static constexpr size_t kMaxSequence = 32;

  // Appends the keys completed by `data` to `out`.
  void Feed(const uint8_t* data, size_t n, std::vector<uint16_t>& out);
  void Feed(const std::string& bytes, std::vector<uint16_t>& out) {
    Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
  }
  // The input has paused: whatever is half-read becomes the keys it stands for.
  void Flush(std::vector<uint16_t>& out);
  // Something is half-read and waits for more bytes or Flush().
  bool Pending() const { return state_ != State::kGround; }

 private:
  enum class State { kGround, kEsc, kCsi, kSs3, kLinuxF, kUtf8 };

  void Ground(uint8_t b, std::vector<uint16_t>& out);
  void FinishCsi(uint8_t final_byte, std::vector<uint16_t>& out);
  void FinishSs3(uint8_t final_byte, std::vector<uint16_t>& out);

  State state_ = State::kGround;
  std::string params_;  // parameter and intermediate bytes of CSI / SS3
  bool overlong_ = false;
  char32_t code_point_ = 0;
  int utf8_left_ = 0;
  char32_t utf8_min_ = 0;  // the smallest code point of the sequence's length
};

// The keystroke of one ASCII byte as typed (letters, digits, punctuation,
// Ctrl-letters, Enter, Tab, Backspace, Esc); 0 when the byte has none.
uint16_t AsciiKey(uint8_t c);
// Alt held with the key that types `c` (Alt-X for "x" or "X"); 0 when none.
uint16_t AltKey(uint8_t c);

}  // namespace host
