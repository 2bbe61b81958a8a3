// Many waiting nodes on one machine: starts N copies of a program's prompt
// run (or of its floor), each on its own copy of the demo's sample BBS and
// its own loopback caller inherited as fd 3, waits until every one has sent
// its whole prompt, and measures
//   cpu_all       CPU of all of them together over the window, in % of one
//                 core (schedstat), and the busiest single node
//   pss_all, private_all   their memory summed (smaps_rollup), and per node
// then answers them one at a time while the others still wait, and measures
//   answer_first  the answer written to the first byte back
//   answer_exit   the answer written to the process's end
// With --nodes 1 it gives the idle CPU of one waiting node.
//   nodes_probe --program hopkor --door BUILD/apps/hopkor/hopkor
//               --demo BUILD/tools/demo/hopgate-demo --floors BUILD/bench/proc
//               [--nodes 255] [--wait-s 10] [--floor] [--design 4]
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/proc/proc_probe.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

struct Node {
  fs::path bbs;
  proc::Child child;
  int caller = -1;
  std::string got;
  bool waiting = false;
};

void PrintSpread(const char* figure, const std::string& who, const std::vector<double>& samples, const char* unit) {
  const proc::Spread v = proc::SpreadOf(samples);
  std::printf("%-13s %-8s %10.3f %10.3f %10.3f  %s\n", figure, who.c_str(), v.min, v.median, v.max, unit);
}

void PrintValue(const char* figure, const std::string& who, double value, const char* unit) {
  std::printf("%-13s %-8s %10.3f  %s\n", figure, who.c_str(), value, unit);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Many waiting nodes of HOPKOR or HOPQZ (or their floor): CPU, memory and answer latency."};
  std::string program, door, demo, floors, design = "4";
  int nodes = 255;
  double wait_s = 10;
  bool floor = false;
  app.add_option("--program", program, "hopkor or hopqz")->required();
  app.add_option("--door", door, "the program to measure")->required()->check(CLI::ExistingFile);
  app.add_option("--demo", demo, "hopgate-demo, which writes the sample BBS")->required()->check(CLI::ExistingFile);
  app.add_option("--floors", floors, "the directory of floor_prompt and proc_launch")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.add_option("--nodes", nodes, "waiting nodes (default 255)")->check(CLI::Range(1, 4000));
  app.add_option("--wait-s", wait_s, "seconds of waiting measured (default 10)")->check(CLI::PositiveNumber);
  app.add_option("--design", design, "the prompt design, 1-5 (default 4)")
      ->check(CLI::IsMember({"1", "2", "3", "4", "5"}));
  app.add_flag("--floor", floor, "run the floor program with the door's bytes instead of the door");
  CLI11_PARSE(app, argc, argv);

  proc::RaiseFileLimit();
  rlimit files{}, procs{};
  getrlimit(RLIMIT_NOFILE, &files);
  getrlimit(RLIMIT_NPROC, &procs);
  if (files.rlim_cur < rlim_t(nodes) + 64 || procs.rlim_cur < rlim_t(2 * nodes) + 64) {
    std::fprintf(stderr, "nodes_probe: %d nodes need %d open files and %d processes; the limits are %llu and %llu\n",
                 nodes, nodes + 64, 2 * nodes + 64, (unsigned long long)files.rlim_cur,
                 (unsigned long long)procs.rlim_cur);
    return 1;
  }

  proc::SetFloorDir(floors);
  const proc::Kind kind = proc::KindNamed(program);
  const fs::path door_path = fs::canonical(door);
  proc::Scratch scratch("nodes-probe");
  const fs::path templ = scratch.path() / "template";
  proc::Capture capture;
  if (!proc::WriteTemplate(fs::canonical(demo).string(), kind, templ) ||
      !proc::CaptureDoor(kind, door_path, design, templ, scratch.path(), capture))
    return 1;
  const std::string who = floor ? "floor" : kind.name;
  const std::vector<std::string> args =
      floor ? proc::FloorPromptArgs(capture, kind) : proc::DoorArgs(door_path, design);

  std::vector<Node> all(static_cast<size_t>(nodes));
  for (size_t i = 0; i < all.size(); ++i) {
    Node& n = all[i];
    n.bbs = scratch.path() / ("node" + std::to_string(i + 1));
    proc::CopyBbs(templ, n.bbs);
  }
  for (Node& n : all) {
    const proc::Connection c = proc::Connect();
    n.caller = c.caller;
    n.child = proc::Start(args, n.bbs, proc::EnvOf(kind), c.door, n.bbs / "run.log");
  }
  int failed = 0;
  for (Node& n : all) {
    n.waiting = proc::ReadBytes(n.caller, n.got, capture.prompt.size(), 60s);
    if (!n.waiting) {
      ++failed;
      std::fprintf(stderr, "nodes_probe: %s sent %zu of %zu bytes of its prompt\n", n.bbs.c_str(), n.got.size(),
                   capture.prompt.size());
    }
  }
  // Every node is in its wait now; give the start-up a second to settle.
  std::this_thread::sleep_for(1s);

  std::vector<long long> cpu0(all.size());
  for (size_t i = 0; i < all.size(); ++i) cpu0[i] = proc::CpuNs(all[i].child.pid);
  const auto w0 = proc::Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(wait_s));
  const double window_ms = proc::Ms(w0, proc::Clock::now());
  long long cpu_all = 0, cpu_max = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const long long used = proc::CpuNs(all[i].child.pid) - cpu0[i];
    cpu_all += used;
    cpu_max = std::max(cpu_max, used);
  }
  long pss_all = 0, private_all = 0;
  std::vector<double> pss_node, private_node;
  for (const Node& n : all) {
    const proc::Memory m = proc::MemoryOf(n.child.pid);
    pss_all += m.pss;
    private_all += m.private_kib;
    pss_node.push_back(double(m.pss));
    private_node.push_back(double(m.private_kib));
  }

  std::vector<double> first, exit;
  for (Node& n : all) {
    if (!n.waiting) {
      kill(n.child.pid, SIGKILL);
      proc::Reap(n.child);
      close(n.caller);
      continue;
    }
    const size_t before = n.got.size();
    const auto t0 = proc::Clock::now();
    proc::WriteAll(n.caller, kind.answer);
    const bool answered = proc::ReadBytes(n.caller, n.got, before + 1, 10s);
    const auto t1 = proc::Clock::now();
    if (!answered) kill(n.child.pid, SIGKILL);
    const proc::Ended end = proc::Reap(n.child);
    close(n.caller);
    if (!answered || end.code != 0 || !fs::exists(n.bbs / proc::kHostTemp)) {
      ++failed;
      std::fprintf(stderr, "nodes_probe: %s did not answer (exit code %d)\n", n.bbs.c_str(), end.code);
      continue;
    }
    first.push_back(proc::Ms(t0, t1));
    exit.push_back(proc::Ms(t0, end.at));
  }

  std::printf("nodes_probe: %s = %s\n", who.c_str(),
              floor ? proc::FloorProgram("floor_prompt").c_str() : door_path.c_str());
  std::printf("  %d nodes waiting at once, design %s; CPU over %.1f s of waiting\n", nodes, design.c_str(),
              window_ms / 1000);
  PrintValue("cpu_all", who, 100.0 * double(cpu_all) / (window_ms * 1e6), "% of a core");
  PrintValue("cpu_node_max", who, 100.0 * double(cpu_max) / (window_ms * 1e6), "% of a core");
  PrintValue("pss_all", who, double(pss_all) / 1024, "MiB");
  PrintValue("private_all", who, double(private_all) / 1024, "MiB");
  PrintSpread("pss_node", who, pss_node, "KiB");
  PrintSpread("private_node", who, private_node, "KiB");
  PrintSpread("answer_first", who, first, "ms");
  PrintSpread("answer_exit", who, exit, "ms");
  std::printf("failed %d\n", failed);
  return failed ? 1 : 0;
}
