// Door kit A on the test rig: a Korven BBS on drive C:, a machine whose
// command line and environment start the kit, and a program body that runs
// with the kit started.
#pragma once
#include <memory>

#include "common/ascii.h"
#include "common/programs.h"
#include "kit_a/kit.h"
#include "tests/rig/fixtures.h"
#include "tests/rig/kit_run.h"
#include "tests/rig/rig.h"

namespace kit_a_test {

using common::ascii::kEsc;

using rig::CallSite;

// The kit started as HOPKOR starts it: UartReset, DoorInit.
struct StartAsHopkor {
  static std::shared_ptr<kit_a::Kit> Kit(pc::Machine& m);
};

using KitRun = rig::KitRunOf<rig::KorvenBbs, kit_a::Kit, common::kHopkor, StartAsHopkor>;

// A BBS with a caller on COM1 through the UART.
rig::KorvenBbs RemoteBbs();

}  // namespace kit_a_test
