// Timed events and the display of text files.
#include "kit_a/kit.h"
#include "pc/machine.h"

namespace kit_a {

namespace {

constexpr uint16_t kSetBorder = 0x1001;
constexpr uint8_t kRed = 4, kBlack = 0;
constexpr int kBeepHz = 1000, kBeepGapMs = 50, kBeepMs = 100;

bool HasAll(uint8_t flags, uint8_t bits) { return (flags & bits) == bits; }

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

// Not built yet: reading the EVENTS file; the next event stays as it is.
void Kit::FindNextEvent() {}

// Not built yet: the file display shows nothing and reports the file absent.
bool Kit::DisplayFile(std::string_view /*name*/) { return false; }
bool Kit::DisplayFileRaw(std::string_view /*name*/) { return false; }

}  // namespace kit_a
