// The CPU a program uses while it sends at the line rate: prompt runs with
// the UART paced (HOPGATE_PACE=1) on the demo's sample BBS, whose caller is
// on COM1 at 19200 bit/s, over an inherited loopback TCP socket (telnet on)
// whose peer reads everything. Runs follow each other until the prompts
// together make at least --bytes bytes. For each run:
//   send     the prompt from its first byte at the caller to its last: the
//            bytes, the wall time and the program's CPU over it
//            (/proc/PID/schedstat at both ends)
//   late     the most a read of the caller came after the moment its first
//            byte is due at the line rate, counted from the first byte: with
//            the machine's time ahead of the host's the bytes come early, a
//            batch at a time, so the wall time of "send" is shorter than the
//            line time of its bytes by up to the lead and this stays near 0
//   run      the whole run, fork to reap, the caller answering "y" once the
//            prompt is in: wall time and CPU (user + system from wait4)
// Printed: the sums (and with --each every run), the CPU as a share of a
// core over the wall time and in ns per byte sent. The bytes are checked
// against the prompt an unpaced run sends.
//   paced_probe --program hopkor --door BUILD/apps/hopkor/hopkor
//               --demo BUILD/tools/demo/hopgate-demo --floors BUILD/bench/proc
//               [--bytes 8192] [--design 5] [--each]
#include <signal.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/proc/proc_probe.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Totals {
  size_t bytes = 0;
  double send_s = 0, send_cpu_s = 0, run_s = 0, run_cpu_s = 0, late_s = -1e9;
};

// One character of 8N1 at 19200 bit/s, the sample BBS's rate.
constexpr double kCharS = 10.0 / 19200;

// One paced prompt run; false when it went wrong.
bool PacedRun(const proc::Kind& kind, const fs::path& door, const std::string& design, const proc::Capture& capture,
              const fs::path& templ, const fs::path& scratch, bool each, Totals& totals) {
  const fs::path bbs = scratch / "run";
  proc::CopyBbs(templ, bbs);
  std::vector<std::pair<std::string, std::string>> env = proc::EnvOf(kind);
  env.emplace_back("HOPGATE_PACE", "1");
  const proc::Connection c = proc::Connect();
  proc::Child child = proc::Start(proc::DoorArgs(door, design), bbs, env, c.door, bbs / "run.log");
  std::string got;
  bool ok = proc::ReadBytes(c.caller, got, 1, 10s);
  const auto t0 = proc::Clock::now();
  const long long c0 = proc::CpuNs(child.pid);
  const size_t first = got.size();
  double late_s = -1e9;
  while (ok && got.size() < capture.prompt.size()) {
    const size_t from = got.size();  // the next byte's place after the prompt's first
    ok = proc::ReadBytes(c.caller, got, got.size() + 1, 60s);
    late_s = std::max(late_s, proc::Ms(t0, proc::Clock::now()) / 1000 - double(from) * kCharS);
  }
  const auto t1 = proc::Clock::now();
  const long long c1 = proc::CpuNs(child.pid);
  if (!ok || got != capture.prompt) {
    kill(child.pid, SIGKILL);
    proc::Reap(child);
    close(c.caller);
    std::fprintf(stderr, "paced_probe: the paced run sent %zu bytes, not the %zu of the unpaced prompt\n", got.size(),
                 capture.prompt.size());
    return false;
  }
  proc::WriteAll(c.caller, kind.answer);
  const proc::Ended end = proc::Reap(child);
  proc::ReadToEnd(c.caller, got, 1s);
  close(c.caller);
  if (end.code != 0) {
    std::fprintf(stderr, "paced_probe: exit code %d\n", end.code);
    return false;
  }
  const size_t bytes = capture.prompt.size() - first;
  const double send_s = proc::Ms(t0, t1) / 1000, send_cpu_s = double(c1 - c0) / 1e9;
  const double run_s = proc::Ms(child.forked, end.at) / 1000, run_cpu_s = double(end.cpu_ns) / 1e9;
  if (each)
    std::printf(
        "run   %6zu bytes in %6.3f s (line time %6.3f s, late %+6.1f ms): CPU %7.3f ms, %6.3f%% of a core,"
        " %6.0f ns a byte; whole run %6.3f s, CPU %7.3f ms\n",
        bytes, send_s, double(bytes) * kCharS, late_s * 1e3, send_cpu_s * 1e3, 100 * send_cpu_s / send_s,
        send_cpu_s * 1e9 / double(bytes), run_s, run_cpu_s * 1e3);
  totals.bytes += bytes;
  totals.send_s += send_s;
  totals.send_cpu_s += send_cpu_s;
  totals.run_s += run_s;
  totals.run_cpu_s += run_cpu_s;
  totals.late_s = std::max(totals.late_s, late_s);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"The CPU of HOPKOR or HOPQZ sending paced at 19200 bit/s."};
  std::string program, door, demo, floors, design = "5";
  size_t want = 8192;
  bool each = false;
  app.add_option("--program", program, "hopkor or hopqz")->required();
  app.add_option("--door", door, "the program to measure")->required()->check(CLI::ExistingFile);
  app.add_option("--demo", demo, "hopgate-demo, which writes the sample BBS")->required()->check(CLI::ExistingFile);
  app.add_option("--floors", floors, "the directory of proc_launch")->required()->check(CLI::ExistingDirectory);
  app.add_option("--bytes", want, "bytes of prompts to send in all (default 8192)")->check(CLI::PositiveNumber);
  app.add_option("--design", design, "the prompt design, 1-5 (default 5, the longest)")
      ->check(CLI::IsMember({"1", "2", "3", "4", "5"}));
  app.add_flag("--each", each, "print every run");
  CLI11_PARSE(app, argc, argv);

  proc::Scratch scratch("paced-probe");
  const proc::Kind kind = proc::KindNamed(program);
  const fs::path door_path = fs::canonical(door), templ = scratch.path() / "template";
  proc::SetFloorDir(floors);
  proc::Capture capture;
  if (!proc::WriteTemplate(fs::canonical(demo).string(), kind, templ) ||
      !proc::CaptureDoor(kind, door_path, design, templ, scratch.path(), capture))
    return 1;

  std::printf("paced_probe: %s = %s, design %s, prompt %zu bytes, paced at 19200 bit/s\n", kind.name.c_str(),
              door_path.c_str(), design.c_str(), capture.prompt.size());
  Totals t;
  int failed = 0;
  while (t.bytes < want && failed < 3)
    failed += !PacedRun(kind, door_path, design, capture, templ, scratch.path(), each, t);
  if (t.bytes == 0) return 1;
  std::printf("send  %zu bytes in %.3f s: CPU %.3f ms, %.4f%% of a core, %.0f ns a byte\n", t.bytes, t.send_s,
              t.send_cpu_s * 1e3, 100 * t.send_cpu_s / t.send_s, t.send_cpu_s * 1e9 / double(t.bytes));
  std::printf("late  %+.1f ms at most (a read after its first byte's moment at the line rate)\n", t.late_s * 1e3);
  std::printf("runs  %.3f s fork to reap: CPU %.3f ms, %.4f%% of a core\n", t.run_s, t.run_cpu_s * 1e3,
              100 * t.run_cpu_s / t.run_s);
  std::printf("failed %d\n", failed);
  return failed ? 1 : 0;
}
