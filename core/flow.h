// The fast-logon flow: read the design selector, show a prompt, read the
// answer, and hide the logon file (answer "Y") or bring it back (selector
// "B") by renaming it. Runs after the kit's start-up.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "core/door_kit.h"

namespace core {

// Runs the flow and returns the program's exit code: 0 for every normal end,
// 1 for a missing parameter 3 or 4 on a "Y" answer. A failed rename and the
// kit's own watchdogs end the program from inside the kit instead.
int RunFastLogon(DoorKit& kit);

// The design (1..9) that the random selector shows for a time of day: the
// seed is hour × 256 + minute in its low 16 bits and second × 256 +
// hundredths in its high 16 bits, stepped once by the linear congruence.
int RandomDesign(const TimeOfDay& t);

// "a".."z" turned into "A".."Z"; other characters stay.
std::string UpperCase(std::string_view text);

}  // namespace core
