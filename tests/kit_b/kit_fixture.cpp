/*
 * Starts the kit and then its DoorInit on a given machine, and sets up a BBS whose caller is
 * remote.
 */
#include "tests/kit_b/kit_fixture.h"

namespace kit_b_test {

std::shared_ptr<kit_b::Kit> StartAsHopqz::Kit(pc::Machine& m) {
  std::shared_ptr<kit_b::Kit> kit = kit_b::Kit::Start(m);
  kit->DoorInit();
  return kit;
}

rig::QuarryBbs RemoteBbs() {
  rig::QuarryBbs bbs;
  bbs.door = rig::QuarryCaller();
  return bbs;
}

}  // namespace kit_b_test
