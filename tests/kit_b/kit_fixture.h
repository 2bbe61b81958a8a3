// Door kit B on the test rig: a Quarry/Z BBS on drive C:, a machine whose
// command line and environment start the kit, and a program body that runs
// with the kit started.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "kit_b/kit.h"
#include "tests/rig/fixtures.h"
#include "tests/rig/rig.h"
#include "tests/rig/run_check.h"

namespace kit_b_test {

using rig::CallSite;

struct KitRun {
  explicit KitRun(rig::QuarryBbs bbs_in = {}, std::string tail = "1 4", rig::RigOptions options = {});

  using Body = std::function<void(kit_b::Kit&)>;

  // Starts the kit as HOPQZ does (video, serial layer, DoorInit), then runs
  // `body`, which must run to its end. Returns the exit code.
  int Run(const Body& body = {}, CallSite where = {__builtin_FILE(), __builtin_LINE()});
  // For a program meant to stop: without a body DoorInit must stop it; with
  // one, the body must. Returns the exit code.
  int RunExpectingStop(const Body& body = {}, CallSite where = {__builtin_FILE(), __builtin_LINE()});

  const std::string& Sent() const { return rig->line.Output(); }
  std::string File(std::string_view rel) const { return rig->drive_c.Read(rel); }
  bool Exists(std::string_view rel) const { return rig->drive_c.Exists(rel); }

  rig::QuarryBbs bbs;
  std::unique_ptr<rig::Rig> rig;

 private:
  using Reached = rig::Reached;
  Reached Start(const Body& body, int& code);
};

// A caller on COM1 through the UART.
rig::QuarryBbs RemoteBbs();

}  // namespace kit_b_test
