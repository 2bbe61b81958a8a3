// Throughput of the model UART as door code drives it: the polled transmit
// path (LSR read, THR write per byte), kit A's send sequence (on a line that
// is called for every byte and on one that lends the UART its buffer) and the
// FOSSIL's transmit call.
#include <benchmark/benchmark.h>

#include <memory>
#include <type_traits>

#include "host/clock.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "tests/rig/sim_clock.h"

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

// The same, letting the UART store bytes into its buffer and answer most
// MSR reads from its last signals, as a stream line does.
class GrantingLine : public CountingLine {
 public:
  GrantingLine() {
    tx_buf_ = buf_;
    tx_limit_ = sizeof buf_;
  }
  size_t Transmit(const uint8_t*, size_t n) override {
    bytes += tx_end_ + n;
    tx_end_ = 0;
    return n;
  }
  pc::ModemSignals Signals() override {
    signal_snapshot_ = CountingLine::Signals();
    signal_reads_ = 63;
    return signal_snapshot_;
  }
  uint64_t Sent() const { return bytes + tx_end_; }

 private:
  char8_t buf_[4096];
};

template <typename LineType = CountingLine>
struct Rig {
  explicit Rig(bool fossil = false) {
    pc::MachineConfig c;
    c.clock = &clock;
    c.com[0] = &line;
    c.fossil = fossil;
    m = std::make_unique<pc::Machine>(c);
  }
  rig::SimClock clock;
  LineType line;
  std::unique_ptr<pc::Machine> m;
};

void BM_PolledThr(benchmark::State& state) {
  Rig<> rig;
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
template <typename LineType>
void BM_KitASequence(benchmark::State& state) {
  Rig<LineType> rig;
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
  if constexpr (std::is_same_v<LineType, GrantingLine>) {
    state.SetBytesProcessed(int64_t(rig.line.Sent()));
  } else {
    state.SetBytesProcessed(int64_t(rig.line.bytes));
  }
}
BENCHMARK(BM_KitASequence<CountingLine>)->Name("BM_KitASequence");
BENCHMARK(BM_KitASequence<GrantingLine>)->Name("BM_KitASequenceStreamLine");

void BM_FossilTransmit(benchmark::State& state) {
  Rig<> rig(true);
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
