// The rig's clock: simulated time that jumps to the next deadline or
// scripted event. Tests of the model PC take it from here rather than from
// the host side directly.
#pragma once
#include "host/clock.h"

namespace rig {

using SimClock = host::SimClock;
using SimTimeLimit = host::SimTimeLimit;

}  // namespace rig
