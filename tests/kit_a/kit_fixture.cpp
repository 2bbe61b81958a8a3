/*
 * Starts a kit and readies it for a test body, and builds the BBS settings for a UART caller.
 */
#include "tests/kit_a/kit_fixture.h"

namespace kit_a_test {

std::shared_ptr<kit_a::Kit> StartAsHopkor::Kit(pc::Machine& m) {
  std::shared_ptr<kit_a::Kit> kit = kit_a::Kit::Start(m);
  kit->comm().UartReset();
  kit->DoorInit();
  return kit;
}

rig::KorvenBbs RemoteBbs() {
  rig::KorvenBbs bbs;
  bbs.config = rig::UartCaller();
  return bbs;
}

}  // namespace kit_a_test
