// The sysop's side of the local screen: text modes, clearing, the status bar,
// the saved screen and the sysop's toggles. Everything here is drawn on the
// local screen only; nothing of it reaches the caller.
#include <algorithm>
#include <cstring>
#include <new>

#include "common/ascii.h"
#include "kit_a/kit.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/video.h"

namespace kit_a {

namespace {

using common::ascii::kBs;
using common::ascii::kCr;

constexpr uint16_t kNormalCursor = 0x0506;
constexpr uint16_t kHiddenCursor = 0x2607;
constexpr int kRowWidth = 80;
constexpr int kStatusRows = 2;
constexpr size_t kMaxFileName = 255;

// The saved-screen block: the video memory of the largest mode, then the
// cursor column and row.
constexpr size_t kScreenBytes = 10000;
constexpr size_t kSavedScreenBytes = kScreenBytes + 2;

constexpr uint16_t kMonoSegment = 0xB000, kColourSegment = 0xB800;
constexpr uint8_t kMonoMode = 7;

// One star for each character: the bar gives away a password's length up to the field width, but
// not its text.
Text Masked(std::string_view password, int width) { return FitText(Text(password.size(), '*'), width, Pad::kYes); }

}  // namespace

// ---- text modes and clearing ----

void Kit::SetScreenMode() {
  pc::Crt& crt = m_.crt();
  // A monochrome node runs the monochrome mode, whose memory is at B000h; a
  // colour adapter that has no such mode gets black-and-white at B800h.
  const auto set = [&](int font) {
    if (node_config_.MONO()) {
      crt.TextMode(pc::kMono | font);
      if (m_.video().Mode() != kMonoMode) crt.TextMode(pc::kBW80 | font);
    } else {
      crt.TextMode(pc::kCO80 | font);
    }
  };
  // The model has 25-line modes and the 8x8-font modes (43 lines on an EGA,
  // 50 on a VGA); 30, 34 and 60 lines have no mode of their own here.
  if (node_config_.LINES25()) set(0);
  if (node_config_.LINES43()) set(pc::kFont8x8);
  if (node_config_.LINES50()) set(pc::kFont8x8);
}

// With the status bar on, the mode comes before the window, because a Crt mode change resets the
// window to the full screen and would hand rows 1 and 2 back to ordinary output.
void Kit::ClearLocalScreen() {
  pc::Crt& crt = m_.crt();
  const int bottom = session().SCREENBOTTOM;
  if (door_info_.STATUSBAR()) {
    SetScreenMode();
    crt.Window(1, 3, kRowWidth, bottom);
    DrawStatusBar();
  } else {
    crt.Window(1, 1, kRowWidth, bottom);
    SetScreenMode();
  }
}

// ---- video BIOS helpers ----

void Kit::SetBlink(bool bright) {
  pc::Regs r;
  r.ax = 0x1003;
  r.set_bl(bright ? 0 : 1);
  m_.Intr(0x10, r);
}

// CH holds the cursor's first scan line and CL its last; bit 5 of CH, set in 2607h, hides the
// cursor.
void Kit::SetCursorShape(uint16_t shape) {
  pc::Regs r;
  r.set_ah(0x01);
  r.cx = shape;
  m_.Intr(0x10, r);
}

// Function 09h draws a character without moving the cursor, so each step moves it by hand. It also
// never scrolls, so a full 80-column row can be written without shifting the screen.
void Kit::WriteAttrText(uint8_t attribute, std::string_view text) {
  pc::Crt& crt = m_.crt();
  for (char c : text) {
    pc::Regs r;
    r.set_ah(0x09);
    r.set_al(uint8_t(c));
    r.set_bh(0);
    r.set_bl(attribute);
    r.cx = 1;
    m_.Intr(0x10, r);
    // Refused at the window's last column: the rest overwrites that cell.
    crt.GotoXY(crt.WhereX() + 1, crt.WhereY());
  }
}

// ---- the status bar ----

Text Kit::StatusRow1() {
  // The label before the name is six characters long, so the name starts in column 7.
  // DrawStatusBar writes the paged highlight over exactly that 30-column field; change the two
  // together.
  const DoorInfo& d = door_info_;
  Text row = " User:" + FitText(d.USERNAME(), 30, Pad::kYes);
  row += "     Time:" + LongText(d.TIMELEFT() / 60, 10);
  row += "        Flags: [";
  row += d.GRAPHICS() == "ANS" ? 'A' : 'a';
  row += d.SFLAG() ? 'S' : 's';
  row += d.CFLAG() ? 'C' : 'c';
  row += d.CAPTURE() ? 'Q' : 'q';
  row += (d.FFLAGALT() || d.FFLAG()) ? 'F' : 'f';
  row += "-] ";
  return FitText(row, kRowWidth, Pad::kYes);
}

Text Kit::StatusRow2() {
  const DoorInfo& d = door_info_;
  const NodeConfig& c = node_config_;
  const Text heap = FitText(LongText(int32_t(m_.runner().heap().MemAvail() / 1024)) + "k", 10, Pad::kYes);
  const Text location = " Location:" + FitText(d.LOCATION(), 30, Pad::kYes);
  Text row;
  // STATUSPAGE picks the right-hand part, and a page without a case gets the location and heap
  // size. Page 16 leaves 40 blanks on the left, where DrawStatusBar then writes its call notice.
  switch (session().STATUSPAGE) {
    case 1: row = location + " Heap memory: " + heap + Text(16, ' '); break;
    case 2:
      row = location + " UL:" + FitText(RealText(d.UPBYTES()) + "(" + LongText(d.UPFILES()) + ")", 16, Pad::kYes) +
            " DL:" + FitText(RealText(d.DLBYTES()) + "(" + LongText(d.DLFILES()) + ")", 16, Pad::kYes);
      break;
    case 3: row = location + " Next event:" + FitText(NextEventText(), 28, Pad::kYes); break;
    case 4:
      row = location + " ConfAxx: [" + FitText(d.CONFACCESS(), 3, Pad::kYes) + "] Securitylevel: [" +
            LongText(d.SECURITY(), 3) + "]    ";
      break;
    case 9:
      row = Text(" Hidden: ") + (d.HIDDEN() ? "Yes" : "No ") + " Lines:" + LongText(d.PAGELINES(), 3) + Text(61, ' ');
      break;
    case 10: row = " Password:" + Masked(d.PASSWORD(), 30) + " Heap memory: " + heap + Text(16, ' '); break;
    case 11: row = " System password:" + Masked(c.SYSPASSWORD1(), 15) + Text(31, ' ') + heap + Text(16, ' '); break;
    case 12: row = " System password:" + Masked(c.SYSPASSWORD2(), 15) + Text(31, ' ') + heap + Text(16, ' '); break;
    case 14:
      row = " Newuser password:" + Masked(c.NEWUSERPASSWORD(), 15) + " VIP password:" + Masked(c.VIPPASSWORD(), 15) +
            " " + heap + Text(16, ' ');
      break;
    case 16: row = Text(40, ' ') + " Heap memory: " + heap + Text(16, ' '); break;
    default: row = location + Text(23, ' ') + heap + Text(16, ' '); break;
  }
  return FitText(row, kRowWidth, Pad::kYes);
}

// Expects the window to start at row 3 already: the cursor position is saved relative to the
// current window and put back relative to the one set at the end. With the bar off it only makes
// the cursor visible again.
void Kit::DrawStatusBar() {
  if (!door_info_.STATUSBAR()) {
    SetCursorShape(kNormalCursor);
    return;
  }
  pc::Crt& crt = m_.crt();
  const int bottom = session().SCREENBOTTOM;
  SetCursorShape(kHiddenCursor);
  const uint8_t attr = crt.TextAttr();
  const int x = crt.WhereX(), y = crt.WhereY();

  crt.Window(1, 1, kRowWidth, bottom);
  SetBlink(false);
  crt.GotoXY(1, 1);
  const NodeConfig& c = node_config_;
  const uint8_t normal = uint8_t(c.STATUSFG() + 16 * c.STATUSBG());
  // Adding 8 to the background sets attribute bit 7, the blink bit. With STATUSBG 1 and PAGEDCOLOR
  // 14 this gives 14 + 16 * 9 = 158, or 9Eh.
  const uint8_t highlight = uint8_t(c.PAGEDCOLOR() + 16 * (c.STATUSBG() + 8));
  WriteAttrText(normal, StatusRow1());
  crt.GotoXY(1, 2);
  WriteAttrText(normal, StatusRow2());
  if (session().STATUSPAGE == 16) {
    crt.GotoXY(1, 2);
    WriteAttrText(highlight, " INCOMMING CALL!");
    SetBlink(false);
  }
  crt.GotoXY(7, 1);
  if (door_info_.PAGED()) {
    WriteAttrText(highlight, FitText(door_info_.USERNAME(), 30, Pad::kYes));
    SetBlink(false);
  }

  crt.Window(1, 3, kRowWidth, bottom);
  SetCursorShape(kNormalCursor);
  crt.GotoXY(x, y);
  crt.SetTextAttr(attr);
}

// Restores the text colour but not the cursor, which is left to the caller. ToggleStatusBar clears
// STATUSBAR first, so the window stays at full height here.
void Kit::ClearStatusBar() {
  pc::Crt& crt = m_.crt();
  const uint8_t attr = crt.TextAttr();
  const int bottom = session().SCREENBOTTOM;
  crt.Window(1, 1, kRowWidth, bottom);
  const Text blank_row = "@X00" + Text(kRowWidth, ' ');
  LocalWrite(blank_row);
  LocalWrite(blank_row);
  if (door_info_.STATUSBAR()) crt.Window(1, 3, kRowWidth, bottom);
  crt.SetTextAttr(attr);
}

void Kit::ToggleStatusBar() {
  pc::Crt& crt = m_.crt();
  SessionState& s = session();
  // These are window coordinates. Moving the window's top between rows 3 and 1 shifts them by two,
  // so the cursor stays on the same screen cell: row 10 under the bar becomes row 12 without it.
  const int x = crt.WhereX(), y = crt.WhereY();
  if (door_info_.STATUSBAR()) {
    door_info_.set_STATUSBAR(0);
    s.LINECOUNT = 0;
    ClearStatusBar();
    crt.Window(1, 1, kRowWidth, s.SCREENBOTTOM);
    crt.GotoXY(x, y + kStatusRows);
  } else {
    door_info_.set_STATUSBAR(1);
    s.LINECOUNT = kStatusRows;
    crt.Window(1, 3, kRowWidth, s.SCREENBOTTOM);
    DrawStatusBar();
    crt.GotoXY(x, y - kStatusRows);
  }
}

// ---- the saved screen ----

uint8_t* Kit::VideoMemory() {
  // The mode the adapter really runs decides where its text lives.
  const bool mono = m_.mem().Read8(pc::bda::kSeg, pc::bda::kVideoMode) == kMonoMode;
  return m_.mem().Raw(uint32_t(mono ? kMonoSegment : kColourSegment) << 4);
}

// Rows * 80 columns * 2 bytes (character and attribute), so 43 lines take 6880. The first flag set
// wins; with none set the size is 0 and SaveScreen copies no screen text.
size_t Kit::ScreenModeBytes() const {
  const NodeConfig& c = node_config_;
  if (c.LINES25()) return 4000;
  if (c.LINES30()) return 4800;
  if (c.LINES34()) return 5440;
  if (c.LINES43()) return 6880;
  if (c.LINES50()) return 8000;
  if (c.LINES60()) return 9600;
  return 0;
}

// The block has the same size in every mode, so FreeSavedScreen can release it after the mode has
// changed. Saving again discards the earlier screen, so saves cannot be nested.
void Kit::SaveScreen() {
  FreeSavedScreen();  // one screen at a time
  saved_screen_ = m_.runner().heap().GetMem(kSavedScreenBytes);
  saved_bytes_ = std::min(ScreenModeBytes(), kScreenBytes);
  std::memcpy(saved_screen_, VideoMemory(), saved_bytes_);
  saved_screen_[kScreenBytes] = uint8_t(m_.crt().WhereX());
  saved_screen_[kScreenBytes + 1] = uint8_t(m_.crt().WhereY());
}

void Kit::RestoreScreen() {
  if (!saved_screen_) return;
  pc::Crt& crt = m_.crt();
  const size_t held = size_t(crt.ScreenHeight()) * kRowWidth * 2;
  // The copy stops at the smallest of what was saved, what the configured mode holds and what the
  // adapter shows. A 50-line screen of 8000 bytes brought back at 25 lines thus returns at most
  // 4000.
  std::memcpy(VideoMemory(), saved_screen_, std::min({saved_bytes_, ScreenModeBytes(), held}));
  crt.GotoXY(saved_screen_[kScreenBytes], saved_screen_[kScreenBytes + 1]);
  FreeSavedScreen();
}

// Clearing the pointer makes a repeated call harmless and tells RestoreScreen that nothing is
// held.
void Kit::FreeSavedScreen() {
  if (!saved_screen_) return;
  m_.runner().heap().FreeMem(saved_screen_, kSavedScreenBytes);
  saved_screen_ = nullptr;
}

// ---- the sysop's actions ----

void Kit::ToggleCapture() {
  // The status bar is not redrawn here; its Q or q follows at the next DrawStatusBar.
  if (door_info_.CAPTURE()) {
    door_info_.set_CAPTURE(0);
    CloseCapture();
  } else {
    door_info_.set_CAPTURE(1);
    OpenCapture(node_number_);
  }
}

void Kit::ToggleScreenLines() {
  pc::Crt& crt = m_.crt();
  SessionState& s = session();
  DrawStatusBar();
  const int x = crt.WhereX(), y = crt.WhereY();
  // Has to come before the line flags change, since ScreenModeBytes takes the size to save from
  // them.
  SaveScreen();
  const bool to50 = node_config_.LINES25() != 0;
  node_config_.set_LINES25(to50 ? 0 : 1);
  node_config_.set_LINES50(to50 ? 1 : 0);
  s.SCREENBOTTOM = to50 ? 50 : 25;
  SetScreenMode();
  // An adapter without the 50-line mode stays at 25 lines, by the rule the
  // start-up uses, so the window never takes in the status bar's rows.
  if (s.SCREENBOTTOM > crt.ScreenHeight() + 1) {
    node_config_.set_LINES25(1);
    node_config_.set_LINES50(0);
    s.SCREENBOTTOM = 25;
    SetScreenMode();
  }
  // The window must be in place before DrawStatusBar and RestoreScreen, which both set the cursor
  // relative to it.
  crt.Window(1, door_info_.STATUSBAR() ? 3 : 1, kRowWidth, s.SCREENBOTTOM);
  DrawStatusBar();
  RestoreScreen();
  if (to50) {
    crt.GotoXY(x, y);
  } else {
    const int last = door_info_.STATUSBAR() ? 23 : 25;
    crt.GotoXY(x, y <= last ? y : y - 25);
  }
  SetCursorShape(kNormalCursor);
}

// Ordinary line input at the local keyboard, with echo; extended keys are
// dropped.
Text Kit::LocalReadLine() {
  pc::Crt& crt = m_.crt();
  Text line;
  for (;;) {
    const char c = crt.ReadKey();
    // An extended key arrives as 0 followed by a second code; the extra ReadKey takes that code so
    // it is not typed into the line.
    if (c == 0) {
      crt.ReadKey();
      continue;
    }
    if (c == kCr) break;
    if (c == kBs) {
      if (!line.empty()) {
        line.Delete(line.size(), 1);
        // Steps back, blanks the character and steps back again.
        crt.Write("\b \b");
      }
      continue;
    }
    // The cast keeps characters from 128 up: as signed char they would be negative and dropped as
    // control codes.
    if (uint8_t(c) < 32 || line.size() >= kMaxFileName) continue;
    line += c;
    crt.Write(c);
  }
  crt.WriteLn();
  return line;
}

void Kit::ViewLocalFile() {
  DoorWriteLn(GetString(73));
  // The prompt and the typed name appear only on the local screen, and RestoreScreen wipes them
  // before the file is shown. The caller sees strings 73 and 74 around the wait. A file that
  // cannot be opened is passed over and DoorPause still follows.
  SaveScreen();
  LocalWrite("@X07Enter local filename to view:");
  const Text name = LocalReadLine();
  RestoreScreen();
  DoorWriteLn(GetString(74));
  session().PAUSEON = 1;
  DisplayFile(name);
  DoorPause();
}

}  // namespace kit_a
