// Door kit B on the test rig: a Quarry/Z BBS on drive C:, a machine whose
// command line and environment start the kit, and a program body that runs
// with the kit started.
#pragma once
#include <memory>

#include "common/programs.h"
#include "kit_b/kit.h"
#include "tests/rig/fixtures.h"
#include "tests/rig/kit_run.h"
#include "tests/rig/rig.h"

namespace kit_b_test {

using rig::CallSite;

// The kit started as HOPQZ starts it: the video routines, the serial layer,
// DoorInit.
struct StartAsHopqz {
  static std::shared_ptr<kit_b::Kit> Kit(pc::Machine& m);
};

using KitRun = rig::KitRunOf<rig::QuarryBbs, kit_b::Kit, common::kHopqz, StartAsHopqz>;

// A caller on COM1 through the UART.
rig::QuarryBbs RemoteBbs();

}  // namespace kit_b_test
