// Key input from the caller and the local keyboard, and the watchdogs that
// run on every pass of a wait: inactivity, carrier, time left, the minute
// tick with its events, the screen blanker and the incoming-call alert.
#include <algorithm>
#include <limits>

#include "common/ascii.h"
#include "kit_a/kit.h"
#include "pc/crt.h"
#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/scan_codes.h"

namespace kit_a {

namespace {

using common::ascii::kBel;
using common::ascii::kBs;
using common::ascii::kCr;
using common::ascii::kEsc;
constexpr int32_t kMaxSeconds = std::numeric_limits<int32_t>::max();
constexpr int32_t kTimeStep = 300;  // PgUp / PgDn
constexpr uint8_t kEraseWidth = 78;

// Scan codes of the sysop's hot keys.
namespace scan = pc::scan;

// Video BIOS call of the blanker.
constexpr uint8_t kAltSelect = 0x12, kRefreshControl = 0x36;

// Keyboard lock bits of the status byte at 0040:0017.
constexpr uint8_t kLockBits = pc::shift::kCapsLock | pc::shift::kNumLock | pc::shift::kScrollLock;

uint8_t Toggled(uint8_t flag) { return flag ? 0 : 1; }

// Time arithmetic stays in the signed 32-bit range: an overdrawn account
// must not wrap round to a full one.
int32_t Clamped(int64_t v) { return int32_t(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), kMaxSeconds)); }

}  // namespace

uint8_t Kit::WaitRawKey() {
  int idle_minutes = 0;
  int minute_seen = 0;
  for (;;) {
    int hour, minute, second;
    TimeOfDay(hour, minute, second);
    if (minute != minute_seen) {
      ++idle_minutes;
      minute_seen = minute;
      if (idle_minutes > kIdleMinutes) DoorClose(0, "User timeout", Hangup::kYes);
    }
    CheckTimeLeft();
    if (comm_.ComCharReady() && comm_.ComCarrier()) {
      const uint8_t c = comm_.ComReadChar();
      session().KEYSOURCE = key_source::kRemote;
      return c;
    }
    if (PollSession()) {
      const uint8_t c = uint8_t(m_.crt().ReadKey());
      session().KEYSOURCE = key_source::kLocal;
      return c;
    }
  }
}

uint8_t Kit::DoorGetKey() {
  session().LINECOUNT = 1;
  for (;;) {
    directions_.Clear();
    uint8_t c = WaitRawKey();
    uint8_t result = c;
    bool keep_waiting = false;
    if (session().KEYSOURCE == key_source::kRemote && c == kEsc) {
      if (WaitRawKey() == '[') {
        switch (WaitRawKey()) {
          case 'A': directions_.Set(Directions::kUp); break;
          case 'B': directions_.Set(Directions::kDown); break;
          case 'C': directions_.Set(Directions::kRight); break;
          case 'D': directions_.Set(Directions::kLeft); break;
          default: break;
        }
      }
      result = 0;
    } else if (session().KEYSOURCE == key_source::kLocal && c == 0) {
      const uint8_t s = uint8_t(m_.crt().ReadKey());
      result = s;
      keep_waiting = HotKey(s, result);
      DrawStatusBar();
      if (result < 1 || result > 30) result = 0;
    }
    if (result == kEsc || result == kBel) result = 0;
    if (!keep_waiting) return result;
  }
}

// Runs the action of a local extended key. Returns true when the key read
// goes on waiting; otherwise `result` is what it returns.
bool Kit::HotKey(uint8_t s, uint8_t& result) {
  SessionState& ss = session();
  DoorInfo& d = door_info_;
  switch (s) {
    case scan::kUp:
      directions_.Set(Directions::kUp);
      result = 0;
      return false;
    case scan::kDown:
      directions_.Set(Directions::kDown);
      result = 0;
      return false;
    case scan::kLeft:
      directions_.Set(Directions::kLeft);
      result = 0;
      return false;
    case scan::kRight:
      directions_.Set(Directions::kRight);
      result = 0;
      return false;
    case scan::kF1:
      LineChat(1);
      result = kCr;
      return false;
    case scan::kF2:
      LineChat(2);
      result = kCr;
      return false;
    case scan::kF3:
      SplitChat();
      result = kCr;
      return false;
    case scan::kF10: ToggleStatusBar(); return true;
    case scan::kAltA: d.set_GRAPHICS(UpperText(d.GRAPHICS()) == "ANS" ? "ASC" : "ANS"); return true;
    case scan::kAltI:
      if (ss.INFOPAGE > 5) {
        ss.INFOPAGE = 0;
        ss.STATUSPAGE = 1;
      } else {
        ss.STATUSPAGE = uint8_t(ss.INFOPAGE + 17);
      }
      DrawStatusBar();
      ++ss.INFOPAGE;
      return true;
    case scan::kAltM: ToggleScreenLines(); return true;
    case scan::kAltC:
    case scan::kF7: d.set_CFLAG(Toggled(d.CFLAG())); return true;
    case scan::kAltV:
      ViewLocalFile();
      result = 0;
      return false;
    case scan::kPgUp:
      AddTime(kTimeStep);
      result = 0;
      return false;
    case scan::kPgDn:
      AddTime(-kTimeStep);
      result = 0;
      return false;
    case scan::kAltF: d.set_FFLAG(Toggled(d.FFLAG())); return true;
    case scan::kAltG:
      ss.SKIPFILES = Toggled(ss.SKIPFILES);
      DrawStatusBar();
      return true;
    case scan::kAltH: DoorClose(0, "Sysop hangup.", Hangup::kYes);
    case scan::kAltX: DoorClose(100, "Sysop exit.", Hangup::kNo);
    case scan::kAltQ: ToggleCapture(); return true;
    default: break;
  }
  if (s >= scan::kShiftF1 && s <= scan::kCtrlF10) {
    DoorWrite(node_config_.MACROS(s - scan::kShiftF1 + 1));
    result = 0;
    return false;
  }
  if (s >= scan::kAlt1 && s <= scan::kAlt0) {
    ss.STATUSPAGE = uint8_t(s - scan::kAlt1 + 1);
    return true;
  }
  return false;  // no action: the scan code decides the result
}

void Kit::AddTime(int32_t seconds) {
  SessionState& ss = session();
  ss.SECONDSLEFT = Clamped(int64_t(ss.SECONDSLEFT) + seconds);
  CheckTimeLeft();
  DrawStatusBar();
}

uint8_t Kit::ChatGetKey() {
  session().LINECOUNT = 1;
  const uint8_t c = WaitRawKey();
  if (session().KEYSOURCE != key_source::kLocal || c != 0) return c;
  const uint8_t s = uint8_t(m_.crt().ReadKey());
  DoorInfo& d = door_info_;
  switch (s) {
    case scan::kF1: break;
    case scan::kF10: ToggleStatusBar(); break;
    case scan::kAltA: d.set_GRAPHICS(UpperText(d.GRAPHICS()) == "ANS" ? "ASC" : "ANS"); break;
    case scan::kAltC: d.set_CFLAG(Toggled(d.CFLAG())); break;
    case scan::kAltF: d.set_FFLAG(Toggled(d.FFLAG())); break;
    case scan::kAltS: d.set_SFLAG(Toggled(d.SFLAG())); break;
    case scan::kAltH: DoorClose(0, "Sysop hangup.", Hangup::kYes);
    case scan::kAltQ: ToggleCapture(); break;
    case scan::kAltV: ViewLocalFile(); break;
    case scan::kPgUp: AddTime(kTimeStep); break;
    case scan::kPgDn: AddTime(-kTimeStep); break;
    case scan::kAltX: DoorClose(100, "Sysop exit.", Hangup::kNo);
    default:
      if (s >= scan::kShiftF1 && s <= scan::kCtrlF10) DoorWrite(node_config_.MACROS(s - scan::kShiftF1 + 1));
      if (s >= scan::kAlt1 && s <= scan::kAlt0) session().STATUSPAGE = uint8_t(s - scan::kAlt1 + 1);
      break;
  }
  DrawStatusBar();
  return s == scan::kF1 ? kEsc : 0;
}

bool Kit::PollSession() {
  pc::Crt& crt = m_.crt();
  SessionState& s = session();
  DoorInfo& d = door_info_;
  const bool key_waiting = crt.KeyPressed();

  if (node_config_.BAUD() != 0 && !comm_.ComCarrier() && d.LOCALONLY() == 0 && s.CARRIERWATCH == 1) {
    d.set_CARRIERLOST(1);
    DoorClose(0, "Lost carrier", Hangup::kYes);
  }

  int hour, minute, second;
  TimeOfDay(hour, minute, second);
  if (minute != s.LASTMINUTE) {
    if (kit_a::ClockText(hour, minute) == s.NEXTEVENT.time && s.LASTEVENT.time != s.NEXTEVENT.time) {
      RunEvent(true);
      FindNextEvent();
      DrawStatusBar();
      if (s.FORCEDLOGOFF) {
        DisplayFile(TextDirectory() + "\\LOGOFF");
        DoorClose(0, "Forced logoff", Hangup::kYes);
      }
    }
    s.LASTMINUTE = uint16_t(minute);
  }

  const Text now = kit_a::TimeText(hour, minute, second);
  if (node_config_.BLANKER() && SecondsBetween(s.LASTKEYTIME, now) > node_config_.BLANKDELAY()) {
    s.BLANKED = 1;
    pc::Regs r;
    r.set_ah(kAltSelect);
    r.set_bl(kRefreshControl);
    r.set_al(1);
    m_.Intr(0x10, r);
  }

  if (d.LOCALONLY() && comm_.ComRing() && node_config_.RINGALERT()) {
    s.STATUSPAGE = 16;
    DrawStatusBar();
    if (node_config_.RINGFLASH()) {
      pc::Keyboard& kb = m_.keyboard();
      for (int i = 1; i <= 10; ++i) {
        SetBorder(i % 2 == 0 ? 255 : 0);
        if (node_config_.RINGSOUND()) crt.Sound(100);
        uint8_t flags = kb.ShiftFlags();
        switch (i % 3) {
          case 0: flags = uint8_t((flags | pc::shift::kNumLock) & ~pc::shift::kScrollLock); break;
          case 1: flags = uint8_t((flags | pc::shift::kCapsLock) & ~pc::shift::kNumLock); break;
          default: flags = uint8_t((flags | pc::shift::kScrollLock) & ~pc::shift::kCapsLock); break;
        }
        kb.SetShiftFlags(flags);
        const bool last = crt.KeyPressed();
        crt.NoSound();
        if (last) break;
      }
    }
    SetBorder(0);
    m_.keyboard().SetShiftFlags(uint8_t(m_.keyboard().ShiftFlags() & ~kLockBits));
  }

  if (key_waiting) NoteLocalKey(now);
  return key_waiting;
}

// A local key restarts the blanker's count and brings a blanked screen back.
void Kit::NoteLocalKey(const Text& now) {
  SessionState& s = session();
  s.LASTKEYTIME = now;
  if (s.BLANKED) {
    pc::Regs r;
    r.set_ah(kAltSelect);
    r.set_bl(kRefreshControl);
    r.set_al(0);
    m_.Intr(0x10, r);
    s.BLANKED = 0;
  }
}

void Kit::CheckTimeLeft() {
  SessionState& s = session();
  const int32_t used = SecondsBetween(door_info_.LOGONTIME(), TimeText());
  door_info_.set_TIMELEFT(Clamped(int64_t(s.SECONDSLEFT) - used));
  if (door_info_.TIMELEFT() < 1 && s.TIMELIMIT) {
    DisplayFileRaw(TextDirectory() + "\\NOTIME");
    DoorClose(0, "Usertime expired", Hangup::kYes);
  }
  if (door_info_.TIMELEFT() < kLowTimeWarning && s.TIMEWARNED == 0) {
    // Marked before it is written: a line of the warning can bring up the
    // more prompt, whose key wait comes back here.
    s.TIMEWARNED = 1;
    DoorWriteLn("");
    DoorWriteLn(GetString(200));
    DoorWrite(" ");
  }
}

Text Kit::TextDirectory() {
  const int language = door_info_.LANGUAGE();
  return node_config_.TEXTPATH(language >= 1 && language <= 5 ? language : 1);
}

Text Kit::DoorReadLine(uint16_t max) {
  Text text;
  int position = 1;
  for (;;) {
    const uint8_t key = DoorGetKey();
    if (key == kCr) break;
    if (key == 0) continue;
    if (key == kBs) {
      --position;
      if (position >= 1) {
        DoorWriteRaw("\b");
        DoorWriteRaw(" ");
        DoorWriteRaw("\b");
        text.Delete(position, 1);
      } else {
        position = 1;
      }
      continue;
    }
    if (position > max) {
      position = max + 1;
      continue;
    }
    text += char(key);
    DoorWriteRaw(Text(1, char(key)));
    ++position;
  }
  return text;
}

void Kit::EraseBack(uint8_t n) {
  CursorLeft(n);
  DoorWriteRaw(Text(n, ' '));
  CursorLeft(n);
}

// A pause asked for by the pause prompt's own text (a control-A in text 71)
// would write the prompt again, and so on until the stack runs out: while the
// prompt is being written, such a request is let go.
void Kit::DoorPause() {
  if (writing_pause_prompt_) return;
  {
    FlagScope writing(writing_pause_prompt_);
    DoorWrite(GetString(71) + " ");
  }
  DoorGetKey();
  EraseBack(kEraseWidth);
}

// The same for the more prompt: a wait inside its text (a pause) can write
// a line that fills the page; no second more prompt starts before the first
// is written.
void Kit::MorePrompt() {
  if (writing_more_prompt_) return;
  {
    FlagScope writing(writing_more_prompt_);
    DoorWrite(GetString(72) + " ");
  }
  const Text reply = UpperText(DoorReadLine(2));
  EraseBack(kEraseWidth);
  if (reply == "NS") {
    session().PAUSEON = 0;
  } else if (reply == "N") {
    session().STOPLIST = 1;
  }
}

}  // namespace kit_a
