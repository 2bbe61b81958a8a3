// Door kit A on the test rig: a Korven BBS on drive C:, a machine whose
// command line and environment start the kit, and a program body that runs
// with the kit started.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "kit_a/kit.h"
#include "tests/rig/fixtures.h"
#include "tests/rig/rig.h"

namespace kit_test {

constexpr char kEsc = 27;

struct KitRun {
  explicit KitRun(rig::KorvenBbs bbs_in = {}, std::string tail = "1 4", rig::RigOptions options = {});

  // Starts the kit as HOPKOR does (UartReset, DoorInit), then runs `body`.
  // Returns the exit code.
  int Run(const std::function<void(kit_a::Kit&)>& body = {});

  // What the caller has received.
  const std::string& Sent() const { return rig->line.Output(); }
  std::string File(std::string_view rel) const { return rig->drive_c.Read(rel); }
  bool Exists(std::string_view rel) const { return rig->drive_c.Exists(rel); }

  rig::KorvenBbs bbs;
  std::unique_ptr<rig::Rig> rig;
};

// A BBS with a caller on COM1 through the UART.
rig::KorvenBbs RemoteBbs();

}  // namespace kit_test
