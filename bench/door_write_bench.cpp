// The kits' write operations to a caller on a TCP socket line, unpaced, with
// the local screen on: 10 MiB of display text with X-codes through DoorWrite
// and 10 MiB of plain text through DoorWriteRaw, for kit A (code expansion,
// local ANSI display, its UART driver) and kit B (X-codes and direct video
// writes, its interrupt-driven serial layer), each on the model UART, the
// telnet line and the real clock. Reports bytes of text per second, the
// bytes the caller got per byte of text and the heap allocations per MiB.
// With local:1 the caller sits at the sysop's keyboard, so nothing goes to
// the line: what the kit's own code costs, without the port accesses.
#include <benchmark/benchmark.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bench/door_support.h"
#include "bench/sink_line.h"
#include "common/records.h"
#include "host/consoles/console_none.h"
#include "host/drives.h"
#include "kit_a/kit.h"
#include "kit_b/kit.h"
#include "pc/machine.h"

namespace {

namespace fs = std::filesystem;
using bench::Allocations;
using bench::Bytes;
using bench::WriteFile;

// The door thread's CPU time so far.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// 10 MiB, or DOOR_WRITE_MIB MiB (a smaller run under callgrind).
size_t TextBytes() {
  const char* mib = std::getenv("DOOR_WRITE_MIB");
  return size_t(mib && std::atoi(mib) > 0 ? std::atoi(mib) : 10) << 20;
}

// The text cut into the door's strings: whole lines, at most 255 characters
// each, the way a door writes its screens.
std::vector<std::string> Texts(const std::vector<std::string>& lines) {
  std::vector<std::string> texts;
  std::string text;
  size_t total = 0;
  const size_t want = TextBytes();
  for (size_t i = 0; total < want; ++i) {
    const std::string& line = lines[i % lines.size()];
    if (text.size() + line.size() > 255) {
      texts.push_back(text);
      text.clear();
    }
    text += line;
    total += line.size();
  }
  if (!text.empty()) texts.push_back(text);
  return texts;
}

// Display text as doors write it: X-codes between runs of plain text, CR LF
// line ends.
std::vector<std::string> DisplayTexts() {
  return Texts({
      "@X0E  Welcome back to the @X0FHopgate Bench BBS@X0E, caller. Your last call was today.\r\n",
      "@X1F Main Menu @X07\r\n",
      "@X0B[@X0FM@X0B]@X03essages   @X0B[@X0FF@X0B]@X03iles   @X0B[@X0FD@X0B]@X03oors   @X0B[@X0FG@X0B]@X03oodbye\r\n",
      "@X07The message bases are packed on Sundays; the file areas are checked every night.\r\n",
      "@X4E Warning @X0C You have few minutes left today. @X07\r\n",
  });
}

// Plain text for the raw writes: CP437 lines with CR LF and nothing the
// local screen would act on.
std::vector<std::string> RawTexts() {
  return Texts({
      "\xc9\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xcd\xbb\r\n",
      "  The quick brown fox jumps over the lazy dog, and the dog does not mind at all.\r\n",
      "  Files: 1234 new since your last call; 56 of them in the areas you follow.\r\n",
  });
}

size_t TotalBytes(const std::vector<std::string>& texts) {
  size_t n = 0;
  for (const std::string& t : texts) n += t.size();
  return n;
}

// Where the caller is: on COM1 at 115200 bit/s, or at the sysop's keyboard
// (nothing goes to the line: what the kit's own code costs), or on COM1 at
// 19200 bit/s with the UART paced at the line rate (--pace).
enum class Caller { kRemote, kLocal, kPaced };
constexpr int kPacedBps = 19200;

// A Quarry/Z node with a caller in ANSI graphics, on COM1 or local.
void InstallQuarry(const fs::path& root, Caller caller) {
  common::NodeConfig cfg;
  cfg.set_BOARDNAME("Hopgate Bench BBS");
  cfg.set_DOORPATH("C:\\QZ\\DOORS");
  cfg.set_CAPTUREPATH("C:\\QZ\\CAP");
  cfg.set_COMPORT(1);
  common::DoorInfo door;
  door.set_USERNAME("Bench Caller");
  door.set_GRAPHICS("ANS");
  door.set_TIMELEFT(3600);
  door.set_LOCALONLY(caller == Caller::kLocal);
  door.set_PORTSPEED(caller == Caller::kPaced ? kPacedBps : 115200);
  WriteFile(root / "QZ" / "CONFIG.1", Bytes(cfg));
  WriteFile(root / "QZ" / "DOORS" / "QZDOOR.1", Bytes(door));
  fs::create_directories(root / "QZ" / "CAP");
}

// The door on a fresh BBS, its caller's line on a TCP socket whose peer reads
// and discards, and a headless console: the kit writes video memory as with
// the sysop's screen on, and nothing draws it.
struct Door : bench::SinkLine {
  bench::TempRoot temp;
  host::Drives drives;
  host::HeadlessConsole console;
  std::unique_ptr<pc::Machine> machine;

  explicit Door(const char* variable, const char* path, Caller caller) : SinkLine(host::LineOptions()) {
    drives.Map('C', temp.root.string());
    pc::MachineConfig cfg;
    cfg.clock = &clock;
    cfg.disk = &drives;
    cfg.console = &console;
    cfg.com[0] = line.get();
    cfg.command_tail = "1 4";
    cfg.environment = {{variable, path}};
    cfg.pace = caller == Caller::kPaced;
    machine = std::make_unique<pc::Machine>(cfg);
  }
  // The output left in the line goes out, as before an idle wait.
  void Drain() {
    while (line->QueuedOut() > 0) machine->WaitEvent(clock.NowUs() + 1000);
  }
};

struct KorvenDoor : Door {
  explicit KorvenDoor(Caller caller) : Door("KORVEN", "C:\\KORVEN", caller) {
    bench::InstallKorven(temp.root, caller == Caller::kLocal ? 0 : caller == Caller::kPaced ? kPacedBps : 115200);
  }
  void Run(const std::function<void(kit_a::Kit&)>& body) {
    machine->Run([&] {
      std::shared_ptr<kit_a::Kit> kit = kit_a::Kit::Start(*machine);
      kit->comm().UartReset();
      kit->DoorInit();
      body(*kit);
    });
  }
};

struct QuarryDoor : Door {
  explicit QuarryDoor(Caller caller) : Door("SYSTEM", "C:\\QZ", caller) { InstallQuarry(temp.root, caller); }
  void Run(const std::function<void(kit_b::Kit&)>& body) {
    machine->Run([&] {
      std::shared_ptr<kit_b::Kit> kit = kit_b::Kit::Start(*machine);
      kit->DoorInit();
      body(*kit);
    });
  }
};

// Writes every text with `write` once per iteration, then lets the line
// drain; counts what the caller got and what was allocated on the way.
template <typename DoorType, typename Write>
void Measure(benchmark::State& state, const std::vector<std::string>& texts, Write write) {
  DoorType door(state.range(0) ? Caller::kLocal : Caller::kRemote);
  uint64_t allocations = 0, bytes_out = 0;
  door.Run([&](auto& kit) {
    for (auto _ : state) {
      const uint64_t a = Allocations(), b = door.line->Counters().bytes_out;
      for (const std::string& t : texts) write(kit, t);
      door.Drain();
      allocations += Allocations() - a;
      bytes_out += door.line->Counters().bytes_out - b;
    }
  });
  const double bytes = double(TotalBytes(texts)) * double(state.iterations());
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["out_per_byte"] = double(bytes_out) / bytes;
  state.counters["allocs_per_MiB"] = double(allocations) / (bytes / double(1 << 20));
}

void BM_KitA_DoorWrite(benchmark::State& state) {
  const std::vector<std::string> texts = DisplayTexts();
  Measure<KorvenDoor>(state, texts, [](kit_a::Kit& kit, const std::string& t) { kit.DoorWrite(t); });
}
BENCHMARK(BM_KitA_DoorWrite)->ArgName("local")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KitA_DoorWriteRaw(benchmark::State& state) {
  const std::vector<std::string> texts = RawTexts();
  Measure<KorvenDoor>(state, texts, [](kit_a::Kit& kit, const std::string& t) { kit.DoorWriteRaw(t); });
}
BENCHMARK(BM_KitA_DoorWriteRaw)->ArgName("local")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KitB_DoorWrite(benchmark::State& state) {
  const std::vector<std::string> texts = DisplayTexts();
  Measure<QuarryDoor>(state, texts, [](kit_b::Kit& kit, const std::string& t) { kit.DoorWrite(t); });
}
BENCHMARK(BM_KitB_DoorWrite)->ArgName("local")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KitB_DoorWriteRaw(benchmark::State& state) {
  const std::vector<std::string> texts = RawTexts();
  Measure<QuarryDoor>(state, texts, [](kit_b::Kit& kit, const std::string& t) { kit.DoorWriteRaw(t); });
}
BENCHMARK(BM_KitB_DoorWriteRaw)->ArgName("local")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The door's own CPU while it sends 8 KiB of plain text at 19200 bit/s,
// paced (about 4.3 s a run): cpu_share is its thread's CPU time over the
// wall time, a share of one core.
template <typename DoorType, typename Write>
void MeasurePaced(benchmark::State& state, Write write) {
  std::vector<std::string> texts;
  size_t total = 0;
  for (const std::string& t : RawTexts()) {
    if (total >= 8192) break;
    texts.push_back(t);
    total += t.size();
  }
  DoorType door(Caller::kPaced);
  double cpu = 0, wall = 0;
  door.Run([&](auto& kit) {
    for (auto _ : state) {
      const double c0 = ThreadCpuSeconds();
      const auto w0 = std::chrono::steady_clock::now();
      for (const std::string& t : texts) write(kit, t);
      door.Drain();
      cpu += ThreadCpuSeconds() - c0;
      wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
  });
  state.SetBytesProcessed(int64_t(total * state.iterations()));
  state.counters["cpu_share"] = wall > 0 ? cpu / wall : 0;
}

void BM_KitA_DoorWriteRaw_Paced(benchmark::State& state) {
  MeasurePaced<KorvenDoor>(state, [](kit_a::Kit& kit, const std::string& t) { kit.DoorWriteRaw(t); });
}
BENCHMARK(BM_KitA_DoorWriteRaw_Paced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_KitB_DoorWriteRaw_Paced(benchmark::State& state) {
  MeasurePaced<QuarryDoor>(state, [](kit_b::Kit& kit, const std::string& t) { kit.DoorWriteRaw(t); });
}
BENCHMARK(BM_KitB_DoorWriteRaw_Paced)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
