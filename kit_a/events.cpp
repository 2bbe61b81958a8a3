// Timed events and the display of text files.
#include "common/ascii.h"
#include "kit_a/kit.h"
#include "pc/crt.h"
#include "pc/machine.h"

namespace kit_a {

namespace {

constexpr uint16_t kSetBorder = 0x1001;
constexpr uint8_t kRed = 4, kBlack = 0;
constexpr int kBeepHz = 1000, kBeepGapMs = 50, kBeepMs = 100;
constexpr int32_t kNever = 2147483647;
constexpr int kEventDataLength = 30;
constexpr uint32_t kEventsBuffer = 4096;

// HH:MM of the 24-hour clock. Anything else never falls due: the minute tick
// compares the clock's own HH:MM with it.
bool IsClockTime(std::string_view t) {
  auto digit = [&](size_t i) { return t[i] >= '0' && t[i] <= '9'; };
  if (t.size() != 5 || t[2] != ':' || !digit(0) || !digit(1) || !digit(3) || !digit(4)) return false;
  return (t[0] - '0') * 10 + (t[1] - '0') <= 23 && (t[3] - '0') * 10 + (t[4] - '0') <= 59;
}

bool HasAll(uint8_t flags, uint8_t bits) { return (flags & bits) == bits; }

// The versions of a text screen, tried for conference-specific names.
constexpr std::string_view kScreenExtensions[] = {".PCB", ".ANS", ".ASC"};
constexpr uint32_t kScreenBuffer = 8192;

bool AtEnd(pc::TextFile& file) {
  bool at_end = true;
  pc::IoCheck(file.Eof(at_end));
  return at_end;
}

bool EndsInAll(const Text& name) { return name.size() >= 3 && UpperText(name.Copy(int(name.size()) - 2, 3)) == "ALL"; }

// A dot in the last part of the path.
bool HasExtension(std::string_view name) {
  const size_t start = name.find_last_of("\\:");
  return name.find('.', start == std::string_view::npos ? 0 : start + 1) != std::string_view::npos;
}

}  // namespace

void Kit::SetBorder(uint8_t colour) {
  pc::Regs r;
  r.ax = kSetBorder;
  r.set_bh(colour);
  m_.Intr(0x10, r);
}

// Carries out the event that fell due; it becomes the last one, so it runs
// once. The red border stays after the events the door cannot carry out
// itself (offline doors, the CD), and after a beep or a text display.
void Kit::RunEvent(bool online) {
  SessionState& s = session();
  SetBorder(kRed);
  s.LASTEVENT = s.NEXTEVENT;
  const uint8_t flags = s.NEXTEVENT.flags;
  if (flags & event_flag::kOffHook) comm_.ComSend(node_config_.OFFHOOKCMD() + "\r");
  if (flags & event_flag::kOnHook) comm_.ComHangup();

  pc::Crt& crt = m_.crt();
  if (HasAll(flags, event_flag::kLogoff)) {
    s.FORCEDLOGOFF = 1;
  } else if (flags & event_flag::kBeep) {
    for (int i = TextToInt(s.NEXTEVENT.data); i > 0; --i) {
      crt.Delay(kBeepGapMs);
      crt.Sound(kBeepHz);
      crt.Delay(kBeepMs);
      crt.NoSound();
    }
  } else if (HasAll(flags, event_flag::kType) && (flags & event_flag::kOnline) && online &&
             !(flags & event_flag::kOffline)) {
    DisplayFile(TextDirectory() + "\\" + s.NEXTEVENT.data);
  } else if (HasAll(flags, event_flag::kCdStop) || (flags & event_flag::kCdPlay)) {
    // Left to the BBS: the red border marks it.
  } else {
    SetBorder(kBlack);
  }
}

// The node's EVENTS file: the event whose minute comes next, counting
// forward from the current minute across midnight, becomes NEXTEVENT. The
// current minute and the last event's time never come next; of two lines at
// the same distance the later wins. With no file, or no line to choose, the
// next event stays as it is.
void Kit::FindNextEvent() {
  pc::TextFile file;
  file.Assign(m_.dos(), node_config_.DOORPATH() + "\\EVENTS." + LongText(door_info_.NODE()));
  file.SetTextBuf(kEventsBuffer);
  if (file.Reset() != 0) return;
  SessionState& s = session();
  const Text now = TimeText();
  const Text clock = now.Copy(1, 5);
  int32_t best = kNever;
  std::optional<Text> chosen;
  for (;;) {
    bool at_end = true;
    pc::IoCheck(file.Eof(at_end));
    if (at_end) break;
    Text line;
    pc::IoCheck(file.ReadLn(line));
    if (!line.empty() && line[0] == ';') continue;
    const Text t = WordOf(line, 1);
    const int32_t d = IsClockTime(t) ? SecondsBetween(now, t + ":59") : kNever;
    const Text first5 = t.Copy(1, 5);
    if (d <= best && first5 != s.LASTEVENT.time && first5 != clock) {
      best = d;
      chosen = line;
    }
  }
  pc::IoCheck(file.Close());
  if (!chosen) return;

  // Each keyword replaces the whole flags byte: the last one on the line
  // decides the type, and an on-hook or off-hook bit survives only last.
  EventRecord& e = s.NEXTEVENT;
  uint8_t work = 0;
  const Text data = WordOf(*chosen, 3).Copy(1, kEventDataLength);
  for (int n = 2;; ++n) {
    const Text word = UpperText(WordOf(*chosen, n));
    if (word.empty()) break;
    e.time = WordOf(*chosen, 1).Copy(1, 5);
    using namespace event_flag;
    if (word == "RESET") {
      work = kOffline;
      e.flags = work | kReset;
    } else if (word == "OFFHOOK") {
      e.flags = work | kOffHook;
    } else if (word == "LOGOFF") {
      work = uint8_t((work | kOnline) & ~kOffline);
      e.flags = work | kLogoff;
    } else if (word == "ONHOOK") {
      e.flags = work | kOnHook;
    } else if (word == "RUNDOOR") {
      work = uint8_t((work | kOnline) & ~kOffline);
      e.flags = work | kRunDoor;
      e.data = data;
    } else if (word == "RUN") {
      work = uint8_t((work | kOffline) & ~kOnline);
      e.flags = work | kRun;
      e.data = data;
    } else if (word == "TYPE") {
      work = uint8_t((work | kOnline) & ~kOffline);
      e.flags = work | kType;
      e.data = data;
    } else if (word == "CDPLAY") {
      e.flags = work | kCdPlay;
      e.data = data;
    } else if (word == "CDSTOP") {
      e.flags = work | kCdStop;
    } else if (word == "BEEP") {
      e.flags = work | kBeep;
      e.data = data;
    }
  }
}

// The next event as the status bar shows it: time and type in 36 columns,
// the line's hook state, and whether a caller may be on.
Text Kit::NextEventText() {
  const EventRecord& e = session().NEXTEVENT;
  Text text = e.time;
  switch (e.flags & event_flag::kTypeMask) {
    case 0: text += " No Event "; break;
    case event_flag::kReset: text += " BBS Reset "; break;
    case event_flag::kRunDoor: text += " Online Door " + e.data + " "; break;
    case event_flag::kCdPlay: text += " Cd Start Track:" + e.data + " "; break;
    case event_flag::kCdStop: text += " Cd Stop"; break;
    case event_flag::kType: text += " Type " + e.data + " "; break;
    case event_flag::kRun: text += " Offline Door " + e.data + " "; break;
    case event_flag::kBeep: text += " Beep " + e.data + " "; break;
    case event_flag::kLogoff: text += " Forced Logoff "; break;
    default: break;
  }
  text = FitText(text, 36, Pad::kYes);
  text += (e.flags & event_flag::kOffHook) ? "Offhook" : (e.flags & event_flag::kOnHook) ? "Onhook " : "  -    ";
  text += " ";
  text += (e.flags & event_flag::kOnline) ? " Yes  " : (e.flags & event_flag::kOffline) ? " No   " : " Both ";
  return text;
}

bool Kit::HasScreenVersion(const Text& name) {
  for (std::string_view ext : kScreenExtensions)
    if (KitFileExists(name + ext)) return true;
  return false;
}

// A name without an extension gets .PCB when there is one, else the
// caller's GRAPHICS as its extension ("ANS", "ASC"), left to DOS to read:
// an empty one names the file without an extension.
Text Kit::ScreenFileName(const Text& name) {
  if (HasExtension(name)) return name;
  if (KitFileExists(name + ".PCB")) return name + ".PCB";
  return name + "." + door_info_.GRAPHICS();
}

// Shows a text screen with its codes translated. A name ending in ALL is
// first tried for the caller's conference access (NEWSALL -> NEWSAB). Each
// line goes out in pieces that end before an ESC and after 255 characters;
// the line end between lines counts the page, so the more prompt can stop
// the display. Keys the sysop presses meanwhile wait in the keyboard buffer
// for the next key read. False when the file cannot be opened.
bool Kit::DisplayFile(std::string_view name_in) {
  Text name(name_in);
  if (EndsInAll(name)) {
    const Text candidate = name.Copy(1, int(name.size()) - 3) + door_info_.CONFACCESS();
    if (HasScreenVersion(candidate)) name = candidate;
  }
  pc::TextFile file;
  file.Assign(m_.dos(), ScreenFileName(name));
  file.SetTextBuf(kScreenBuffer);
  if (file.Reset() != 0) return false;
  SessionState& s = session();
  for (;;) {
    if (AtEnd(file) || s.SKIPFILES) break;
    Text piece;
    for (;;) {
      bool line_end = true;
      pc::IoCheck(file.Eoln(line_end));
      if (line_end) break;
      char c = 0;
      pc::IoCheck(file.Read(c));
      if (c == common::ascii::kEsc && !piece.empty()) {
        DoorWriteBuffer(piece);
        piece.clear();
      }
      piece += c;
      if (piece.size() == Text::kMaxLength) {
        DoorWriteBuffer(piece);
        piece.clear();
      }
    }
    if (!piece.empty()) DoorWriteBuffer(piece);
    pc::IoCheck(file.ReadLn());
    if (!AtEnd(file)) DoorWriteLn("");
    if (s.STOPLIST) {
      s.STOPLIST = 0;
      break;
    }
  }
  pc::IoCheck(file.Close());
  if (s.PAUSEON == 0) s.LINECOUNT = 1;
  s.PAUSEON = 1;
  return true;
}

// Shows a text screen as it stands, line by line, codes and all. A name
// ending in ALL with no screen of its own is taken for the caller's
// conference access.
bool Kit::DisplayFileRaw(std::string_view name_in) {
  Text name(name_in);
  if (EndsInAll(name) && !HasScreenVersion(name)) name = name.Copy(1, int(name.size()) - 3) + door_info_.CONFACCESS();
  pc::TextFile file;
  file.Assign(m_.dos(), ScreenFileName(name));
  file.SetTextBuf(kScreenBuffer);
  if (file.Reset() != 0) return false;
  SessionState& s = session();
  while (!AtEnd(file) && !s.SKIPFILES) {
    Text line;
    pc::IoCheck(file.ReadLn(line));
    DoorWriteRawLn(line);
    if (s.STOPLIST) {
      s.STOPLIST = 0;
      break;
    }
  }
  pc::IoCheck(file.Close());
  s.PAUSEON = 1;
  return true;
}

}  // namespace kit_a
