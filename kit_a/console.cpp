// The sysop's side of the local screen: text modes, clearing, the status bar
// and the sysop's toggles.
#include "kit_a/kit.h"
#include "pc/machine.h"

namespace kit_a {

namespace {

constexpr uint16_t kNormalCursor = 0x0506;

}  // namespace

void Kit::SetScreenMode() {
  pc::Crt& crt = m_.crt();
  const int mode = node_config_.MONO() ? pc::kBW80 : pc::kCO80;
  // The model has 25-line modes and the 8x8-font modes (43 lines on an EGA,
  // 50 on a VGA); 30, 34 and 60 lines have no mode of their own here.
  if (node_config_.LINES25()) crt.TextMode(mode);
  if (node_config_.LINES43()) crt.TextMode(mode | pc::kFont8x8);
  if (node_config_.LINES50()) crt.TextMode(mode | pc::kFont8x8);
}

void Kit::ClearLocalScreen() {
  pc::Crt& crt = m_.crt();
  const int bottom = session().SCREENBOTTOM;
  if (door_info_.STATUSBAR()) {
    SetScreenMode();
    crt.Window(1, 3, 80, bottom);
    DrawStatusBar();
  } else {
    crt.Window(1, 1, 80, bottom);
    SetScreenMode();
  }
}

// The status bar's rows are not drawn yet; the cursor shape is what a drawn
// bar leaves behind.
void Kit::DrawStatusBar() {
  pc::Regs r;
  r.set_ah(0x01);
  r.cx = kNormalCursor;
  m_.Intr(0x10, r);
}

void Kit::ToggleCapture() {
  if (door_info_.CAPTURE()) {
    door_info_.set_CAPTURE(0);
    CloseCapture();
  } else {
    door_info_.set_CAPTURE(1);
    OpenCapture(door_info_.NODE());
  }
}

// Not built yet: the F10, Alt-M and Alt-V actions.
void Kit::ToggleStatusBar() {}
void Kit::ToggleScreenLines() {}
void Kit::ViewLocalFile() {}

void Kit::FreeSavedScreen() {
  // The slot stays empty until the screen save of the sysop's actions exists.
  saved_screen_ = nullptr;
}

// Not built yet: the chats of F1 to F3.
void Kit::LineChat(int /*variant*/) {}
void Kit::SplitChat() {}

}  // namespace kit_a
