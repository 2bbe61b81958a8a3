// DisplayFile of a 1 MiB ANSI screen to a caller on a TCP socket line,
// unpaced, through the whole output path: code expansion, the local ANSI
// display, kit A's UART driver, the model UART and the telnet line, with the
// real clock. Reports bytes per second, the write system calls of the line
// and the heap allocations per MiB shown.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "bench/door_support.h"
#include "bench/sink_line.h"
#include "common/records.h"
#include "host/clock.h"
#include "host/drives.h"
#include "host/lines/line.h"
#include "kit_a/kit.h"
#include "pc/machine.h"

namespace {

namespace fs = std::filesystem;
using bench::Allocations;
using bench::WriteFile;

constexpr size_t kScreenBytes = 1 << 20;

// ANSI art as BBSes have it: colour changes, block characters, X-codes and
// now and then an MCI code, in lines of about 80 characters.
std::string AnsiScreen() {
  const std::string rows[] = {
      "\x1b[0;1;34m\xdb\xdb\xdb\xdb\x1b[0;44m\xb2\xb2\xb1\xb1\xb0\xb0\x1b[1;37m  Hopgate Demo BBS  \x1b[0;34m"
      "\xb0\xb0\xb1\xb1\xb2\xb2\xdb\xdb\xdb\xdb\x1b[0m",
      "@X0EWelcome back, @X0F@USERNAME@@X0E! You have @X0F@TIMELEFT@@X0E minutes left today.@X07",
      "\x1b[1;33m\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd"
      "\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\x1b[0m",
      "\x1b[36m  News of the week: the file areas are back, the message bases are packed. \x1b[0m",
  };
  std::string s;
  for (size_t i = 0; s.size() < kScreenBytes; ++i) s += rows[i % 4] + "\r\n";
  s.resize(kScreenBytes);
  return s;
}

// A Korven BBS on a temporary drive C: with one remote caller on COM1.
struct Bbs : bench::TempRoot {
  Bbs() {
    bench::InstallKorven(root, 115200);
    WriteFile(root / "KORVEN" / "TEXT" / "BIG.ANS", AnsiScreen());
  }
};

// The door on a fresh BBS with its caller's line on a TCP socket whose peer
// reads and discards: runs `body` with the kit started as HOPKOR starts it.
struct Door : bench::SinkLine {
  Bbs bbs;
  host::Drives drives;
  std::unique_ptr<pc::Machine> machine;

  Door() : SinkLine(host::LineOptions()) {
    drives.Map('C', bbs.root.string());
    pc::MachineConfig cfg;
    cfg.clock = &clock;
    cfg.disk = &drives;
    cfg.com[0] = line.get();
    cfg.command_tail = "1 4";
    cfg.environment = {{"KORVEN", "C:\\KORVEN"}};
    machine = std::make_unique<pc::Machine>(cfg);
  }
  void Run(const std::function<void(kit_a::Kit&)>& body) {
    machine->Run([&] {
      std::shared_ptr<kit_a::Kit> kit = kit_a::Kit::Start(*machine);
      kit->comm().UartReset();
      kit->DoorInit();
      body(*kit);
    });
  }
  // The output left in the line goes out, as before an idle wait.
  void Drain() {
    while (line->QueuedOut() > 0) machine->WaitEvent(clock.NowUs() + 1000);
  }
};

// The whole path: the file read, the expansion, the local screen, the line.
void BM_DisplayFile(benchmark::State& state) {
  Door door;
  uint64_t writes = 0, allocations = 0;
  door.Run([&](kit_a::Kit& kit) {
    for (auto _ : state) {
      kit.session().PAUSEON = 0;  // no more prompts: nobody answers them
      const uint64_t w = door.line->Counters().write_calls, a = Allocations();
      if (!kit.DisplayFile("C:\\KORVEN\\TEXT\\BIG")) state.SkipWithError("no screen");
      door.Drain();
      allocations += Allocations() - a;
      writes += door.line->Counters().write_calls - w;
    }
  });
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kScreenBytes));
  state.counters["writes_per_MiB"] = double(writes) / double(state.iterations());
  state.counters["allocs_per_MiB"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_DisplayFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The code expansion alone, on the screen's lines cut as the file display
// cuts them (before each ESC, after 255 characters).
void BM_ExpandCodes(benchmark::State& state) {
  Door door;
  const std::string screen = AnsiScreen();
  std::vector<kit_a::Text> pieces;
  kit_a::Text piece;
  for (char c : screen) {
    if (c == '\r' || c == '\n' || (c == 27 && !piece.empty()) || piece.size() == kit_a::Text::kMaxLength) {
      if (!piece.empty()) pieces.push_back(piece);
      piece.clear();
    }
    if (c != '\r' && c != '\n') piece += c;
  }
  uint64_t allocations = 0;
  door.Run([&](kit_a::Kit& kit) {
    for (auto _ : state) {
      const uint64_t a = Allocations();
      size_t out = 0;
      for (const kit_a::Text& p : pieces) out += kit.ExpandCodes(p, kit_a::Pass::kLive).piece[0].size();
      benchmark::DoNotOptimize(out);
      allocations += Allocations() - a;
    }
  });
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kScreenBytes));
  state.counters["allocs_per_MiB"] = double(allocations) / double(state.iterations());
}
BENCHMARK(BM_ExpandCodes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
