// Both programs waiting at the prompt for a caller's answer, on the real
// clock: a waiting door takes next to no CPU and still answers a key at once.
// Five HOPKOR and five HOPQZ doors wait side by side through one window, so
// each program's figures are medians of five samples at the cost of one
// window, and a loaded machine slowing one door does not decide.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/e2e/process.h"
#include "tests/rig/fixtures.h"

namespace {

using namespace std::chrono_literals;
using e2e::Median;
using e2e::Ms;
using e2e::TcpCaller;

// How one program is set up on its BBS, and how its prompt is answered.
struct Program {
  const char* name;
  const char* path;
  std::function<void(const rig::TempDir&)> install;
  std::vector<std::string> env;
  std::string key;       // the caller's answer
  std::string answered;  // what the door sends back for it at once
  std::string end;       // what then ends the door
};

const Program kPrograms[] = {
    {"HOPKOR",
     HOPGATE_HOPKOR,
     [](const rig::TempDir& dir) {
       rig::KorvenBbs korven;
       korven.config = rig::UartCaller(1, 19200);
       // The real clock runs here: the caller logged on just now.
       korven.door = {{"LOGONTIME", e2e::ClockNow()}};
       korven.Install(dir);
     },
     {"KORVEN=C:\\KORVEN"},
     "n",
     "\x1b[0;37;40m",  // "n" is answered with the closing colour code
     ""},
    {"HOPQZ",
     HOPGATE_HOPQZ,
     [](const rig::TempDir& dir) {
       rig::QuarryBbs quarry;
       quarry.door = rig::QuarryCaller(19200);
       quarry.Install(dir);
     },
     {"SYSTEM=C:\\QZ"},
     "n",
     "n",  // the answer line's echo
     "\r"},
};

struct Waiting {
  const Program* program;
  rig::TempDir dir;
  int port = e2e::FreePort();
  std::unique_ptr<e2e::Process> door;
  std::unique_ptr<TcpCaller> caller;
  double cpu_share = 0;  // percent of a core over the window
  double latency_ms = 0;
};

TEST(TimedIdle, WaitingDoorsOfBothProgramsCostNoCpuAndAnswerAtOnce) {
  constexpr int kDoors = 5;  // of each program
  constexpr auto kWindow = 20s;
  std::vector<std::unique_ptr<Waiting>> doors;
  // All doors start at once; then each gets its caller.
  for (const Program& p : kPrograms) {
    for (int i = 0; i < kDoors; ++i) {
      auto w = std::make_unique<Waiting>();
      w->program = &p;
      p.install(w->dir);
      w->dir.Write("BBS/LOGON.BBS", "the logon screen\r\n");
      w->door = std::make_unique<e2e::Process>(e2e::ListenDoor(
          p.path, w->port, w->dir.path(), {"1", "4", "C:\\BBS\\LOGON.BBS", "C:\\BBS\\LOGON.TMP"}, p.env));
      doors.push_back(std::move(w));
    }
  }
  for (auto& w : doors) {
    ASSERT_TRUE(e2e::WaitForListener(w->port)) << w->program->name;
    w->caller = std::make_unique<TcpCaller>(w->port);
    ASSERT_TRUE(w->caller->connected()) << w->program->name;
  }
  for (auto& w : doors)
    ASSERT_TRUE(w->caller->ReadUntil("fAST lOGIN", 5000ms)) << w->program->name << ": " << w->dir.Read("door.log");
  std::this_thread::sleep_for(500ms);
  std::vector<uint64_t> cpu_before;
  for (auto& w : doors) cpu_before.push_back(e2e::CpuNs(w->door->pid()));
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(kWindow);
  const double wall_ns = double(std::chrono::nanoseconds(std::chrono::steady_clock::now() - start).count());
  for (size_t i = 0; i < doors.size(); ++i)
    doors[i]->cpu_share = 100.0 * double(e2e::CpuNs(doors[i]->door->pid()) - cpu_before[i]) / wall_ns;

  // One key at a time, so the doors do not answer at once.
  for (auto& w : doors) {
    w->caller->Clear();
    const auto sent = std::chrono::steady_clock::now();
    w->caller->Send(w->program->key);
    ASSERT_TRUE(w->caller->ReadUntil(w->program->answered, 2000ms)) << w->program->name;
    w->latency_ms = Ms(std::chrono::steady_clock::now() - sent);
    if (!w->program->end.empty()) w->caller->Send(w->program->end);
  }
  // Each door ends a moment after its answer; they end side by side.
  for (auto& w : doors) EXPECT_EQ(w->door->Wait(5000ms), 0) << w->program->name;

  for (const Program& p : kPrograms) {
    std::vector<double> shares, latencies_ms;
    std::string all;
    for (auto& w : doors) {
      if (w->program != &p) continue;
      shares.push_back(w->cpu_share);
      latencies_ms.push_back(w->latency_ms);
      all += "\n  door " + std::to_string(shares.size()) + ": " + std::to_string(w->cpu_share) +
             "% of a core, key after " + std::to_string(w->latency_ms) + " ms";
    }
    const double share = Median(shares);
    const double latency_ms = Median(latencies_ms);
    EXPECT_LT(share, 0.02) << p.name << ": the idle doors' median share of a core" << all;
    EXPECT_LT(latency_ms, 2.0) << p.name << ": the doors' median key latency" << all;
    RecordProperty(std::string(p.name) + "_cpu_share_percent", std::to_string(share));
    RecordProperty(std::string(p.name) + "_key_latency_us", std::to_string(int(latency_ms * 1000)));
    std::printf("idle %s doors (median of %d): %.4f%% of a core over %lld s; key answered after %.3f ms%s\n", p.name,
                kDoors, share, static_cast<long long>(kWindow.count()), latency_ms, all.c_str());
  }
}

}  // namespace
