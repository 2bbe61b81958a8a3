// Output through COM1's UART to a TCP socket line whose peer reads and
// discards, unpaced: polling code writing THR on a pc::Machine with the real
// clock. Reports bytes per second and the write system calls of the line per
// 1 MiB burst.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench/sink_line.h"
#include "host/clock.h"
#include "host/lines/line.h"
#include "pc/machine.h"
#include "pc/ports.h"

namespace {

constexpr uint16_t kCom1 = 0x3F8;
constexpr size_t kBurst = 1 << 20;

// The door's line on COM1 and a peer thread that swallows everything.
struct Rig : bench::SinkLine {
  std::unique_ptr<pc::Machine> machine;

  explicit Rig(host::Telnet telnet) : SinkLine(Options(telnet)) {
    pc::MachineConfig cfg;
    cfg.clock = &clock;
    cfg.com[0] = line.get();
    machine = std::make_unique<pc::Machine>(cfg);
  }
  static host::LineOptions Options(host::Telnet telnet) {
    host::LineOptions opts;
    opts.telnet = telnet;
    return opts;
  }
  // The output left in the line goes out, as before an idle wait.
  void Drain() {
    while (line->QueuedOut() > 0) machine->WaitEvent(clock.NowUs() + 1000);
  }
};

std::string Text() {
  // ANSI-ish text without 0xFF, as a door sends it.
  std::string s(kBurst, ' ');
  const char* line = "\x1B[1;33mHopgate fast logon: log on fast? (Y/n) \x1B[0m\r\n";
  for (size_t i = 0, j = 0; i < kBurst; ++i, j = line[j + 1] ? j + 1 : 0) s[i] = line[j];
  return s;
}

// LSR poll, then THR: the shortest polling transmit loop.
void BM_PollingThr(benchmark::State& state) {
  Rig rig(host::Telnet(state.range(0)));
  pc::Machine& m = *rig.machine;
  const std::string text = Text();
  uint64_t writes = 0;
  for (auto _ : state) {
    uint64_t before = rig.line->Counters().write_calls;
    for (char c : text) {
      while (!(m.In(kCom1 + pc::uart::kLsr) & pc::uart::kLsrThre)) {
      }
      m.Out(kCom1 + pc::uart::kThr, uint8_t(c));
    }
    rig.Drain();
    writes += rig.line->Counters().write_calls - before;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBurst));
  state.counters["writes_per_MiB"] = double(writes) / double(state.iterations());
}
BENCHMARK(BM_PollingThr)->Arg(int(host::Telnet::kOff))->Arg(int(host::Telnet::kOn))->Unit(benchmark::kMillisecond);

// Kit A's send: MCR (DTR, RTS, OUT2), wait for CTS in MSR, wait for THRE, THR.
void BM_KitASend(benchmark::State& state) {
  Rig rig(host::Telnet::kOn);
  pc::Machine& m = *rig.machine;
  const std::string text = Text();
  uint64_t writes = 0;
  for (auto _ : state) {
    uint64_t before = rig.line->Counters().write_calls;
    for (char c : text) {
      m.Out(kCom1 + pc::uart::kMcr, pc::uart::kMcrDtr | pc::uart::kMcrRts | pc::uart::kMcrOut2);
      while (!(m.In(kCom1 + pc::uart::kMsr) & pc::uart::kMsrCts)) {
      }
      while (!(m.In(kCom1 + pc::uart::kLsr) & pc::uart::kLsrThre)) {
      }
      m.Out(kCom1 + pc::uart::kThr, uint8_t(c));
    }
    rig.Drain();
    writes += rig.line->Counters().write_calls - before;
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBurst));
  state.counters["writes_per_MiB"] = double(writes) / double(state.iterations());
}
BENCHMARK(BM_KitASend)->Unit(benchmark::kMillisecond);

// The line alone: one-byte Transmit calls, as the UART makes them.
void BM_LineTransmit(benchmark::State& state) {
  Rig rig(host::Telnet::kOn);
  const std::string text = Text();
  for (auto _ : state) {
    for (char c : text) {
      uint8_t b = uint8_t(c);
      while (rig.line->Transmit(&b, 1) == 0) rig.line->Flush();
    }
    rig.Drain();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBurst));
}
BENCHMARK(BM_LineTransmit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
