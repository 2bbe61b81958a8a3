// Door kit A on the test rig: a Korven BBS on drive C:, a machine whose
// command line and environment start the kit, and a program body that runs
// with the kit started.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "common/ascii.h"
#include "kit_a/kit.h"
#include "tests/rig/fixtures.h"
#include "tests/rig/rig.h"
#include "tests/rig/run_check.h"

namespace kit_a_test {

using common::ascii::kEsc;

using rig::CallSite;

struct KitRun {
  explicit KitRun(rig::KorvenBbs bbs_in = {}, std::string tail = "1 4", rig::RigOptions options = {});

  using Body = std::function<void(kit_a::Kit&)>;

  // Starts the kit as HOPKOR does (UartReset, DoorInit), then runs `body`,
  // which must run to its end: a program that stops before that, in DoorInit
  // or in the body, fails the test (at the caller's line), so a body's
  // assertions cannot be skipped unnoticed. Returns the exit code.
  int Run(const Body& body = {}, CallSite where = {__builtin_FILE(), __builtin_LINE()});
  // For a program that is meant to stop: without a body DoorInit must stop
  // it; with one, DoorInit must finish and the body must stop the program
  // (a body that returns fails the test). Returns the exit code.
  int RunExpectingStop(const Body& body = {}, CallSite where = {__builtin_FILE(), __builtin_LINE()});

  // What the caller has received.
  const std::string& Sent() const { return rig->line.Output(); }
  std::string File(std::string_view rel) const { return rig->drive_c.Read(rel); }
  bool Exists(std::string_view rel) const { return rig->drive_c.Exists(rel); }

  rig::KorvenBbs bbs;
  std::unique_ptr<rig::Rig> rig;

 private:
  using Reached = rig::Reached;
  Reached Start(const Body& body, int& code);
};

// A BBS with a caller on COM1 through the UART.
rig::KorvenBbs RemoteBbs();

}  // namespace kit_a_test
