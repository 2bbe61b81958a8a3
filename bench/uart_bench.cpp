// Throughput of the model UART as door code drives it: the polled transmit
// path (LSR read, THR write per byte), kit A's send sequence and the FOSSIL's
// transmit call.
#include <benchmark/benchmark.h>

#include <memory>

#include "host/clock.h"
#include "pc/machine.h"

namespace {

// A line that takes everything and only counts it.
class CountingLine : public pc::Line {
 public:
  size_t Receive(uint8_t*, size_t) override { return 0; }
  size_t Transmit(const uint8_t*, size_t n) override {
    bytes += n;
    return n;
  }
  bool CanTransmit() override { return true; }
  void Flush() override {}
  pc::ModemSignals Signals() override { return {true, true, true, false}; }
  void SetControl(bool, bool) override {}
  uint64_t bytes = 0;
};

struct Rig {
  explicit Rig(bool fossil = false) {
    pc::MachineConfig c;
    c.clock = &clock;
    c.com[0] = &line;
    c.fossil = fossil;
    m = std::make_unique<pc::Machine>(c);
  }
  host::SimClock clock;
  CountingLine line;
  std::unique_ptr<pc::Machine> m;
};

void BM_PolledThr(benchmark::State& state) {
  Rig rig;
  pc::Machine& m = *rig.m;
  constexpr uint16_t kThr = 0x3F8, kLsr = 0x3FD;
  uint8_t b = 0;
  for (auto _ : state) {
    while (!(m.In(kLsr) & 0x20)) {
    }
    m.Out(kThr, b++);
  }
  state.SetBytesProcessed(int64_t(rig.line.bytes));
}
BENCHMARK(BM_PolledThr);

// Kit A's send: MCR (DTR, RTS, OUT2), wait for CTS in MSR, wait for THRE,
// and THR with interrupts off.
void BM_KitASequence(benchmark::State& state) {
  Rig rig;
  pc::Machine& m = *rig.m;
  constexpr uint16_t kThr = 0x3F8, kMcr = 0x3FC, kLsr = 0x3FD, kMsr = 0x3FE;
  uint8_t b = 0;
  for (auto _ : state) {
    m.Out(kMcr, 0x0B);
    while (!(m.In(kMsr) & 0x10)) {
    }
    while (!(m.In(kLsr) & 0x20)) {
    }
    bool enabled = m.cpu().InterruptsEnabled();
    m.cpu().Cli();
    m.Out(kThr, b++);
    m.cpu().RestoreInterrupts(enabled);
  }
  state.SetBytesProcessed(int64_t(rig.line.bytes));
}
BENCHMARK(BM_KitASequence);

void BM_FossilTransmit(benchmark::State& state) {
  Rig rig(true);
  pc::Machine& m = *rig.m;
  pc::Regs init;
  init.ax = 0x0400;
  m.Intr(0x14, init);
  uint8_t b = 0;
  for (auto _ : state) {
    pc::Regs r;
    r.ax = uint16_t(0x0100 | b++);
    m.Intr(0x14, r);
    benchmark::DoNotOptimize(r.ax);
  }
  state.SetBytesProcessed(int64_t(rig.line.bytes));
}
BENCHMARK(BM_FossilTransmit);

}  // namespace

BENCHMARK_MAIN();
