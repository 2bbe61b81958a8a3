// Key input: one poll of the caller's line and the local keyboard with the
// session's watchdogs (carrier, time left with its two-minute warning,
// inactivity) and the sysop's hot keys, and the line input and pause prompt
// built on it.
#include <algorithm>
#include <limits>

#include "common/ascii.h"
#include "kit_b/kit.h"
#include "pc/bios.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/scan_codes.h"
#include "pc/video.h"

namespace kit_b {

namespace {

using common::ascii::kBs;
using common::ascii::kCr;
using common::ascii::kEsc;
constexpr uint8_t kCtrlX = 24;
constexpr int32_t kTimeStep = 300;  // PgUp / PgDn

namespace scan = pc::scan;

uint8_t Toggled(uint8_t flag) { return flag ? 0 : 1; }

}  // namespace

void Kit::CheckCarrier() {
  if (door_info_.LOCALONLY() || !port_) return;
  if (!PortCarrier(serial_, port_)) {
    door_info_.set_CARRIERLOST(1);
    EndSession();
  }
}

// The next character of a caller's escape sequence. The wait serves the
// session as a poll does, so a caller who sends ESC alone cannot hold the
// node: the carrier, the clocks (time used up, the warning, the idle end,
// the status bar) and the sysop's keys. A key from the sysop ends the wait
// without the rest of the sequence (false); the poll then takes that key,
// as a local key wins over the caller's in any poll.
bool Kit::WaitPortChar(uint8_t& c) {
  pc::Crt& crt = m_.crt();
  while (!serial_.ops.PortCharReady(serial_, port_)) {
    CheckCarrier();
    CheckClocks();
    if (crt.KeyPressed()) return false;
  }
  serial_.ops.PortGetChar(serial_, port_, c);
  return true;
}

void Kit::AdjustTime(int32_t seconds) {
  const int64_t t = int64_t(door_info_.TIMELEFT()) + seconds;
  door_info_.set_TIMELEFT(
      int32_t(std::clamp<int64_t>(t, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max())));
  if (StatusShown()) DrawStatusBar(3);
}

void Kit::ToggleStatusBar() {
  pc::Crt& crt = m_.crt();
  pc::Video& video = m_.video();
  const int x = video.CursorCol() + 1, y = video.CursorRow() + 1;
  if (StatusShown()) {
    door_info_.set_STATUSBAR(0);
    crt.Window(1, 1, 80, screen_bottom_);
    DrawStatusBar(6);
  } else {
    door_info_.set_STATUSBAR(1);
    crt.Window(1, 3, 80, screen_bottom_);
    DrawStatusBar(4);
    DrawStatusBar(1);
  }
  // The same place on the screen, inside the new window.
  SetCursorPos(x, std::max(y, WindowTop()));
}

// The action of a local extended key. Returns true when it ends the input
// in progress.
bool Kit::HotKey(uint8_t s) {
  DoorInfo& d = door_info_;
  switch (s) {
    case scan::kAltQ:
      d.set_CAPTURE(Toggled(d.CAPTURE()));
      if (d.CAPTURE()) {
        OpenCapture();
      } else {
        CloseCapture();
      }
      if (StatusShown()) DrawStatusBar(5);
      return false;
    case scan::kAltA:
      graphics_mode_ = Ansi() ? "ASC" : "ANS";
      if (StatusShown()) DrawStatusBar(5);
      return false;
    case scan::kAltS:
      d.set_SFLAG(Toggled(d.SFLAG()));
      if (StatusShown()) DrawStatusBar(5);
      return false;
    case scan::kAltF:
      d.set_FFLAG(Toggled(d.FFLAG()));
      if (StatusShown()) DrawStatusBar(5);
      return false;
    case scan::kAltC:
      d.set_CFLAG(Toggled(d.CFLAG()));
      if (StatusShown()) DrawStatusBar(5);
      return false;
    case scan::kAltH:
    case scan::kAltX: EndSession();
    case scan::kF10: ToggleStatusBar(); return false;
    case scan::kF1:
      input_interrupted_ = true;
      chat_active_ = !chat_active_;
      SysopChat();
      return true;
    case scan::kHome: cursor_keys_.home = true; return false;
    case scan::kUp: cursor_keys_.up = true; return false;
    case scan::kLeft: cursor_keys_.left = true; return false;
    case scan::kRight: cursor_keys_.right = true; return false;
    case scan::kEnd: cursor_keys_.end = true; return false;
    case scan::kDown: cursor_keys_.down = true; return false;
    case scan::kPgUp: AdjustTime(kTimeStep); return false;
    case scan::kPgDn: AdjustTime(-kTimeStep); return false;
    default: break;
  }
  if (s >= scan::kShiftF1 && s <= scan::kCtrlF10) {
    DoorWrite(node_config_.MACROS(s - scan::kShiftF1 + 1));
    return true;
  }
  return false;
}

uint8_t Kit::DoorPollKey() {
  cursor_keys_ = {};
  input_interrupted_ = false;
  uint8_t key = 0;

  CheckCarrier();
  if (!door_info_.LOCALONLY() && port_ && serial_.ops.PortCharReady(serial_, port_)) {
    serial_.ops.PortGetChar(serial_, port_, key);
    key_source_ = KeySource::kCaller;
    if (key == kEsc) {
      // The ESC is a key: the idle count of the wait runs from it.
      idle_ticks_ = Ticks();
      uint8_t first = 0, second = 0;
      if (WaitPortChar(first) && WaitPortChar(second) && first == '[') {
        switch (second) {
          case 'A': cursor_keys_.up = true; break;
          case 'B': cursor_keys_.down = true; break;
          case 'D': cursor_keys_.left = true; break;
          case 'C': cursor_keys_.right = true; break;
          case 'H': cursor_keys_.home = true; break;
          case 'K': cursor_keys_.end = true; break;
          default: break;
        }
      }
    }
  }

  pc::Crt& crt = m_.crt();
  if (crt.KeyPressed()) {
    key = uint8_t(crt.ReadKey());
    key_source_ = KeySource::kLocal;
    if (key == kEsc && chat_active_) {
      input_interrupted_ = true;
      chat_active_ = false;
      SysopChat();
    } else if (key == 0 && crt.KeyPressed()) {
      if (HotKey(uint8_t(crt.ReadKey()))) input_interrupted_ = true;
      key = 0;
    }
  }

  if (key != 0) idle_ticks_ = Ticks();
  CheckClocks();
  return key;
}

void Kit::CheckClocks() {
  const int32_t left = TimeLeft();
  if (left <= 0) EndSession();
  if (left <= kTimeWarning && !time_warned_) {
    time_warned_ = true;
    DoorWrite("\r\nWarning only 2 minutes left!!!\r\n\n");
  } else if (left > kTimeWarning && time_warned_) {
    time_warned_ = false;
  }

  if (kIdleLimit - ElapsedSeconds(idle_ticks_) <= 0) EndSession();

  if (1 - ElapsedSeconds(status_ticks_) <= 0) {
    if (StatusShown()) DrawStatusBar(3);
    status_ticks_ = Ticks();
  }
  WakeForClocks();
}

// A waiting door sleeps to the first tick at which one of the checks above
// can come out otherwise: the time running out, the warning, the idle end,
// and the status bar's refresh while the bar is shown.
void Kit::WakeForClocks() {
  const int64_t timeleft = door_info_.TIMELEFT();
  int64_t next = TickWhenElapsed(start_ticks_, timeleft);
  if (!time_warned_) next = std::min(next, TickWhenElapsed(start_ticks_, timeleft - kTimeWarning));
  next = std::min(next, TickWhenElapsed(idle_ticks_, kIdleLimit));
  if (StatusShown()) next = std::min(next, TickWhenElapsed(status_ticks_, 1));
  m_.idle().WakeBy(m_.bios().TickDueUs(next));
}

// The prompt is erased by the width of the latest DoorWrite: a macro shown
// from a hot key inside the wait leaves its own width there, and a
// control-A in it shows a prompt of its own inside this one.
void Kit::DoorPause() {
  input_interrupted_ = false;
  DoorWrite("@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ");
  for (;;) {
    uint8_t k = DoorPollKey();
    if (k >= 'a' && k <= 'z') k = uint8_t(k - 'a' + 'A');
    if (k == kCr || k == ' ' || input_interrupted_) break;
  }
  EraseBack(last_write_width_);
}

Text Kit::DoorReadLine(uint8_t max) {
  std::string line;
  for (;;) {
    const uint8_t k = DoorPollKey();
    if (k == kCr) {
      DoorWriteRawLn("");
      break;
    }
    if (k == kBs) {
      if (!line.empty()) {
        line.pop_back();
        DoorWriteRaw("\b \b");
      }
    } else if (k == kCtrlX) {
      EraseBack(uint8_t(line.size()));
      line.clear();
    } else if (k >= 32 && line.size() < max) {
      line += char(k);
      DoorWriteRaw(std::string_view(&line.back(), 1));
    }
    if (input_interrupted_) break;
  }
  return line;
}

}  // namespace kit_b
