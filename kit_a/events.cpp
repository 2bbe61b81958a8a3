// Timed events and the display of text files.
#include "kit_a/kit.h"
#include "pc/machine.h"

namespace kit_a {

// The event that fell due becomes the last one, so it runs once; a forced
// logoff is marked for the watchdog. Carrying out the other events, and
// reading the EVENTS file, are not built yet.
void Kit::RunEvent(bool /*online*/) {
  SessionState& s = session();
  s.LASTEVENT = s.NEXTEVENT;
  if ((s.NEXTEVENT.flags & event_flag::kLogoff) == event_flag::kLogoff) s.FORCEDLOGOFF = 1;
}

void Kit::FindNextEvent() {}

// Not built yet: the file display shows nothing and reports the file absent.
bool Kit::DisplayFile(std::string_view /*name*/) { return false; }
bool Kit::DisplayFileRaw(std::string_view /*name*/) { return false; }

}  // namespace kit_a
