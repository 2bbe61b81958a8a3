// Whole-process figures of one program against its floor, the least static C
// program that does the same work, started the same way and interleaved with
// it in one run (door, floor, floor, door, ...):
//   restore       the restore run, fork to waitpid
//   prompt_sent   a prompt run, fork to the last byte of the prompt read by
//                 the caller
//   key_to_exit   the caller's answer written to waitpid
//   peak_rss      ru_maxrss of the prompt run (wait4)
//   hwm_waiting   its VmHWM (/proc/PID/status) while it waits for the answer
//   pss, private  /proc/PID/smaps_rollup then (Pss; Private_Clean +
//                 Private_Dirty, which counts the program's text too, since
//                 no other copy of it runs)
// Each run gets a fresh copy of the demo's sample BBS and the caller's end of
// a loopback TCP connection whose other end the program inherits as fd 3
// (`--com 1=fd:3`), as a BBS starts its doors. The bytes the floor writes are
// the door's own, captured from it once at the start.
//   door_probe --program hopkor --door BUILD/apps/hopkor/hopkor
//              --demo BUILD/tools/demo/hopgate-demo --floors BUILD/bench/proc
//              [--runs 30] [--design 4] [--settle-ms 100]
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/proc/proc_probe.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Setup : proc::Capture {
  proc::Kind kind;
  fs::path door, scratch, templ;
  std::string design;
  std::chrono::milliseconds settle{100};
};

// Samples by figure and program ("door" or "floor").
using Samples = std::map<std::string, std::map<std::string, std::vector<double>>>;

std::vector<std::pair<std::string, std::string>> Env(const Setup& s) { return proc::EnvOf(s.kind); }

std::vector<std::string> DoorArgs(const Setup& s, const std::string& selector) {
  return proc::DoorArgs(s.door, selector);
}

bool Exists(const fs::path& p) { return fs::exists(p); }

// One restore run of the door or the floor; false when it did not put the
// logon file back.
bool Restore(const Setup& s, bool floor, Samples& out) {
  const std::string who = floor ? "floor" : "door";
  const fs::path bbs = s.scratch / who;
  proc::CopyBbs(s.templ, bbs);
  fs::rename(bbs / proc::kHostLogon, bbs / proc::kHostTemp);
  const std::vector<std::string> argv =
      floor ? std::vector<std::string>{proc::FloorProgram("floor_restore").string(), s.kind.floor_exists,
                                       proc::kHostLogon, proc::kHostTemp}
            : DoorArgs(s, "B");
  const proc::Connection c = proc::Connect();
  proc::Child child = proc::Start(argv, bbs, Env(s), c.door, bbs / "run.log");
  const proc::Ended end = proc::Reap(child);
  const int code = end.code;
  close(c.caller);
  if (code != 0 || !Exists(bbs / proc::kHostLogon) || Exists(bbs / proc::kHostTemp)) {
    std::fprintf(stderr, "door_probe: %s restore run: exit code %d\n", who.c_str(), code);
    return false;
  }
  out["restore"][who].push_back(proc::Ms(child.forked, end.at));
  out["restore_rss"][who].push_back(double(end.maxrss_kib));
  return true;
}

// One prompt run answered "y"; false when it went wrong.
bool Prompt(const Setup& s, bool floor, Samples& out, int& differed) {
  const std::string who = floor ? "floor" : "door";
  const fs::path bbs = s.scratch / who;
  proc::CopyBbs(s.templ, bbs);
  const std::vector<std::string> argv = floor ? proc::FloorPromptArgs(s, s.kind) : DoorArgs(s, s.design);
  const proc::Connection c = proc::Connect();
  std::string got;
  proc::Child child = proc::Start(argv, bbs, Env(s), c.door, bbs / "run.log");
  const bool sent = proc::ReadBytes(c.caller, got, s.prompt.size(), 10s);
  const auto t1 = proc::Clock::now();
  if (!sent) {
    kill(child.pid, SIGKILL);
    proc::Reap(child);
    close(c.caller);
    std::fprintf(stderr, "door_probe: %s prompt run sent %zu of %zu bytes\n", who.c_str(), got.size(), s.prompt.size());
    return false;
  }
  // The caller reads the prompt before answering; meanwhile the program
  // settles into its wait.
  std::this_thread::sleep_for(s.settle);
  const proc::Memory mem = proc::MemoryOf(child.pid);
  const auto t2 = proc::Clock::now();
  proc::WriteAll(c.caller, s.kind.answer);
  const proc::Ended end = proc::Reap(child);
  const int code = end.code;
  proc::ReadToEnd(c.caller, got, 1s);
  close(c.caller);
  if (got != s.prompt + s.closing) ++differed;
  if (code != 0 || !Exists(bbs / proc::kHostTemp)) {
    std::fprintf(stderr, "door_probe: %s prompt run: exit code %d\n", who.c_str(), code);
    return false;
  }
  out["prompt_sent"][who].push_back(proc::Ms(child.forked, t1));
  out["key_to_exit"][who].push_back(proc::Ms(t2, end.at));
  out["peak_rss"][who].push_back(double(end.maxrss_kib));
  out["pss"][who].push_back(double(mem.pss));
  out["private"][who].push_back(double(mem.private_kib));
  out["hwm_waiting"][who].push_back(double(mem.hwm));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Whole-process figures of HOPKOR or HOPQZ against the floor programs."};
  std::string program, door, demo, floors;
  int runs = 30, settle_ms = 100;
  std::string design = "4";
  app.add_option("--program", program, "hopkor or hopqz")->required();
  app.add_option("--door", door, "the program to measure")->required()->check(CLI::ExistingFile);
  app.add_option("--demo", demo, "hopgate-demo, which writes the sample BBS")->required()->check(CLI::ExistingFile);
  app.add_option("--floors", floors, "the directory of floor_restore, floor_prompt and proc_launch")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.add_option("--runs", runs, "runs of each program (default 30)")->check(CLI::PositiveNumber);
  // A fixed design: the floor writes the bytes captured once.
  app.add_option("--design", design, "the prompt design of the prompt runs, 1-5 (default 4)")
      ->check(CLI::IsMember({"1", "2", "3", "4", "5"}));
  app.add_option("--settle-ms", settle_ms, "time between the prompt and the answer (default 100)");
  CLI11_PARSE(app, argc, argv);

  proc::Scratch scratch("door-probe");
  Setup s;
  s.kind = proc::KindNamed(program);
  s.door = fs::canonical(door);
  proc::SetFloorDir(floors);
  s.scratch = scratch.path();
  s.templ = scratch.path() / "template";
  s.design = design;
  s.settle = std::chrono::milliseconds(settle_ms);
  if (!proc::WriteTemplate(fs::canonical(demo).string(), s.kind, s.templ) ||
      !proc::CaptureDoor(s.kind, s.door, s.design, s.templ, s.scratch, s))
    return 1;

  Samples samples;
  int failed = 0, differed = 0;
  // The restore runs back to back first: a prompt run's wait lets the CPU
  // sleep, and waking it costs a restore run after it more than itself.
  // Within each kind of run the two alternate which goes first, so neither
  // always runs on a warmer cache.
  for (int run = 0; run < runs; ++run)
    for (bool floor : {run % 2 == 1, run % 2 == 0}) failed += !Restore(s, floor, samples);
  for (int run = 0; run < runs; ++run)
    for (bool floor : {run % 2 == 1, run % 2 == 0}) failed += !Prompt(s, floor, samples, differed);

  std::printf("door_probe: %s = %s\n", s.kind.name.c_str(), s.door.c_str());
  std::printf("  %d runs each, interleaved with the floor; design %s; prompt %zu bytes, closing %zu bytes\n", runs,
              design.c_str(), s.prompt.size(), s.closing.size());
  std::printf("%-12s %-8s %10s %10s %10s  %s\n", "figure", "program", "min", "median", "max", "unit");
  const char* figures[][2] = {{"restore", "ms"},   {"restore_rss", "KiB"}, {"prompt_sent", "ms"}, {"key_to_exit", "ms"},
                              {"peak_rss", "KiB"}, {"hwm_waiting", "KiB"}, {"pss", "KiB"},        {"private", "KiB"}};
  for (const auto& [figure, unit] : figures)
    for (const char* who : {"door", "floor"}) {
      const proc::Spread v = proc::SpreadOf(samples[figure][who]);
      std::printf("%-12s %-8s %10.3f %10.3f %10.3f  %s\n", figure,
                  std::string(who) == "door" ? s.kind.name.c_str() : "floor", v.min, v.median, v.max, unit);
    }
  std::printf("failed %d, prompt bytes differing from the capture %d\n", failed, differed);
  return failed ? 1 : 0;
}
