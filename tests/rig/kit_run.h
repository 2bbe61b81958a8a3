// A door kit on the test rig: its BBS on drive C:, a machine whose command
// line and environment start the kit, and a program body that runs with the
// kit started. Each kit's fixture names its BBS, its kit, its program and how
// that program starts the kit.
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "common/programs.h"
#include "tests/rig/rig.h"
#include "tests/rig/run_check.h"

namespace rig {

// Start: `static std::shared_ptr<Kit> Start(pc::Machine&)`, the kit started as
// its program does, DoorInit included.
template <class Bbs, class Kit, const common::ProgramFacts& kProgram, class Start>
struct KitRunOf {
  explicit KitRunOf(Bbs bbs_in = {}, std::string tail = "1 4", RigOptions options = {}) : bbs(std::move(bbs_in)) {
    options.command_tail = std::move(tail);
    if (options.environment.empty())
      options.environment = {{std::string(kProgram.env_var), std::string(kProgram.bbs_dir)}};
    rig = std::make_unique<Rig>(options);
    bbs.Install(rig->drive_c);
  }

  using Body = std::function<void(Kit&)>;

  // Starts the kit as its program does, then runs `body`, which must run to
  // its end: a program that stops before that, in DoorInit or in the body,
  // fails the test (at the caller's line), so a body's assertions cannot be
  // skipped unnoticed. Returns the exit code.
  int Run(const Body& body = {}, CallSite where = {__builtin_FILE(), __builtin_LINE()}) {
    int code = 0;
    const Reached reached = StartKit(body, code);
    ExpectRanToEnd(reached, code, where);
    return code;
  }
  // For a program that is meant to stop: without a body DoorInit must stop
  // it; with one, DoorInit must finish and the body must stop the program
  // (a body that returns fails the test). Returns the exit code.
  int RunExpectingStop(const Body& body = {}, CallSite where = {__builtin_FILE(), __builtin_LINE()}) {
    int code = 0;
    const Reached reached = StartKit(body, code);
    ExpectStopped(reached, bool(body), code, where);
    return code;
  }

  // What the caller has received.
  const std::string& Sent() const { return rig->line.Output(); }
  std::string File(std::string_view rel) const { return rig->drive_c.Read(rel); }
  bool Exists(std::string_view rel) const { return rig->drive_c.Exists(rel); }

  Bbs bbs;
  std::unique_ptr<Rig> rig;

 private:
  Reached StartKit(const Body& body, int& code) {
    Reached reached = Reached::kStart;
    code = rig->Run([&](pc::Machine& m) {
      std::shared_ptr<Kit> kit = Start::Kit(m);
      reached = Reached::kBody;
      if (body) body(*kit);
      reached = Reached::kBodyEnd;
    });
    return reached;
  }
};

}  // namespace rig
