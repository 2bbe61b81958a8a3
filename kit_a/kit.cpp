/*
 * Creates a kit tied to the program's exit and turns the DOS time and date into texts.
 */
#include "kit_a/kit.h"

#include "pc/dos.h"
#include "pc/machine.h"

namespace kit_a {

Kit::Kit(pc::Machine& m) : m_(m), comm_(m) {}

Kit::~Kit() = default;

std::shared_ptr<Kit> Kit::Start(pc::Machine& m) {
  auto kit = std::make_shared<Kit>(m);
  // The by-value capture is a share of its own, so callers may drop theirs.
  m.runner().AddExitProc([kit] { kit->EndOfProgram(); });
  return kit;
}

void Kit::TimeOfDay(int& hour, int& minute, int& second) {
  int hundredths = 0;
  m_.dos().GetTime(hour, minute, second, hundredths);
}

Text Kit::TimeText() {
  int h, mi, s;
  TimeOfDay(h, mi, s);
  // Unqualified, the name would find this member, which takes no arguments, and not compile.
  return kit_a::TimeText(h, mi, s);
}

Text Kit::ClockText() {
  int h, mi, s;
  TimeOfDay(h, mi, s);
  return kit_a::ClockText(h, mi);
}

Text Kit::DateText() {
  int y, mo, d, dow;
  m_.dos().GetDate(y, mo, d, dow);
  return kit_a::DateText(y, mo, d);
}

}  // namespace kit_a
