#include "tests/kit_a/kit_fixture.h"

namespace kit_test {

KitRun::KitRun(rig::KorvenBbs bbs_in, std::string tail, rig::RigOptions options) : bbs(std::move(bbs_in)) {
  options.command_tail = std::move(tail);
  if (options.environment.empty()) options.environment = {{"KORVEN", "C:\\KORVEN"}};
  rig = std::make_unique<rig::Rig>(options);
  bbs.Install(rig->drive_c);
}

int KitRun::Run(const std::function<void(kit_a::Kit&)>& body) {
  return rig->Run([&](pc::Machine& m) {
    std::shared_ptr<kit_a::Kit> kit = kit_a::Kit::Start(m);
    kit->comm().UartReset();
    kit->DoorInit();
    if (body) body(*kit);
  });
}

rig::KorvenBbs RemoteBbs() {
  rig::KorvenBbs bbs;
  bbs.config = rig::UartCaller();
  return bbs;
}

}  // namespace kit_test
