#include "tests/kit_b/kit_fixture.h"

namespace kit_b_test {

KitRun::KitRun(rig::QuarryBbs bbs_in, std::string tail, rig::RigOptions options) : bbs(std::move(bbs_in)) {
  options.command_tail = std::move(tail);
  if (options.environment.empty()) options.environment = {{"SYSTEM", "C:\\QZ"}};
  rig = std::make_unique<rig::Rig>(options);
  bbs.Install(rig->drive_c);
}

KitRun::Reached KitRun::Start(const Body& body, int& code) {
  Reached reached = Reached::kStart;
  code = rig->Run([&](pc::Machine& m) {
    std::shared_ptr<kit_b::Kit> kit = kit_b::Kit::Start(m);
    kit->DoorInit();
    reached = Reached::kBody;
    if (body) body(*kit);
    reached = Reached::kBodyEnd;
  });
  return reached;
}

int KitRun::Run(const Body& body, CallSite where) {
  int code = 0;
  const Reached reached = Start(body, code);
  rig::ExpectRanToEnd(reached, code, where);
  return code;
}

int KitRun::RunExpectingStop(const Body& body, CallSite where) {
  int code = 0;
  const Reached reached = Start(body, code);
  rig::ExpectStopped(reached, bool(body), code, where);
  return code;
}

rig::QuarryBbs RemoteBbs() {
  rig::QuarryBbs bbs;
  bbs.door = rig::QuarryCaller();
  return bbs;
}

}  // namespace kit_b_test
