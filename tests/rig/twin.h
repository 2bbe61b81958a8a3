// Two model PCs driven by the same steps: one on the model's fast paths, one
// in its reference mode (MachineConfig::reference: every access on the plain
// path). Each has its own simulated clock and a line that lends the UART
// room in its output buffer and promises its signal reads, as the host's
// stream lines do. A test does the same to both and compares what each
// shows: every value read, every interrupt taken, every byte on the line,
// the modem controls, the time.
#pragma once
#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "pc/line.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/uart.h"
#include "tests/rig/sim_clock.h"

namespace rig {

// The far side of COM1 for the twins. What the UART gets through the lent
// buffer and through Transmit ends in one record; the lent room stops one
// byte short of the room the line has, so CTS (room left) cannot change
// while the room is lent.
// Everything that could change an answer takes the lent bytes and the
// promised reads back first.
class LendingLine : public pc::Line {
 public:
  static constexpr size_t kUnlimited = size_t(-1);

  LendingLine() { Relend(); }

  size_t Receive(uint8_t* buf, size_t max) override {
    TakeBack();
    size_t n = std::min({max, input_.size(), chunk_});
    for (size_t i = 0; i < n; ++i) {
      buf[i] = input_.front();
      input_.pop_front();
    }
    return n;
  }
  size_t Transmit(const uint8_t* buf, size_t n) override {
    TakeBack();
    size_t k = std::min(n, room_);
    output_.append(reinterpret_cast<const char*>(buf), k);
    if (room_ != kUnlimited) room_ -= k;
    Relend();
    return k;
  }
  bool CanTransmit() override {
    TakeBack();
    return room_ > 0;
  }
  void Flush() override {
    TakeBack();
    events_ += 'F';
  }
  pc::ModemSignals Signals() override {
    TakeBack();
    pc::ModemSignals s = signals_;
    s.cts = s.cts && room_ > 0;
    // The next reads would give the same while nothing is changed here.
    signal_reads_ = promise_;
    signal_snapshot_ = s;
    return s;
  }
  void SetControl(bool dtr, bool rts) override {
    TakeBack();
    events_ += dtr ? 'D' : 'd';
    events_ += rts ? 'R' : 'r';
  }
  void SetFormat(const pc::LineFormat& f) override {
    TakeBack();
    events_ += "f" + std::to_string(f.bps) + "," + std::to_string(f.data_bits) + "," + std::to_string(int(f.parity)) +
               "," + std::to_string(f.stop_bits);
  }
  void WantReceive(bool want) override {
    if (want != want_) events_ += want ? 'W' : 'w';
    want_ = want;
  }

  // --- the test's side ---
  void Send(std::string_view bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  void SetSignals(const pc::ModemSignals& s) {
    TakeBack();
    signals_ = s;
  }
  const pc::ModemSignals& signals() const { return signals_; }
  // Bytes of output the line takes from now on (kUnlimited: all).
  void SetRoom(size_t room) {
    TakeBack();
    room_ = room;
    Relend();
  }
  // At most this many bytes come out of one Receive.
  void SetReceiveChunk(size_t n) { chunk_ = std::max<size_t>(n, 1); }
  // How many signal reads one Signals() answer promises (0: none).
  void SetPromise(uint32_t reads) {
    TakeBack();
    promise_ = reads;
  }
  size_t Pending() const { return input_.size(); }
  // Everything sent so far, the lent bytes with it.
  const std::string& Output() {
    TakeBack();
    return output_;
  }
  // Controls, formats, flushes and receive hints, in order.
  const std::string& Events() const { return events_; }

 private:
  void TakeBack() {
    if (tx_end_ > 0) {
      output_.append(reinterpret_cast<const char*>(lent_.data()), tx_end_);
      if (room_ != kUnlimited) room_ -= tx_end_;
    }
    signal_reads_ = 0;
    Relend();
  }
  void Relend() {
    tx_buf_ = lent_.data();
    tx_end_ = 0;
    tx_limit_ = room_ == 0 ? 0 : std::min(lent_.size(), room_ - 1);
  }

  std::array<char8_t, 64> lent_{};
  std::deque<uint8_t> input_;
  size_t chunk_ = kUnlimited;
  size_t room_ = kUnlimited;
  uint32_t promise_ = 8;
  pc::ModemSignals signals_{true, true, true, false};
  bool want_ = true;
  std::string output_;
  std::string events_;
};

struct TwinSetup {
  pc::UartType uart = pc::UartType::k16550A;
  bool pace = false;
  bool fossil = false;
};

// One of the two machines.
struct TwinSide {
  TwinSide(const TwinSetup& setup, bool reference) {
    pc::MachineConfig c;
    c.clock = &clock;
    c.com[0] = &line;
    c.uart = setup.uart;
    c.pace = setup.pace;
    c.fossil = setup.fossil;
    c.reference = reference;
    m = std::make_unique<pc::Machine>(c);
  }
  // What this side showed since the last call that the other must show the
  // same: the log the test keeps, the line's new bytes and events, the PIC,
  // the time.
  std::string State() {
    pc::Pic& pic = m->pic();
    const std::string& out = line.Output();
    const std::string& events = line.Events();
    std::string s = "log " + log + "\nline " + out.substr(out_seen) + "\nevents " + events.substr(events_seen);
    log.clear();
    out_seen = out.size();
    events_seen = events.size();
    s += "\npic";
    for (int chip = 0; chip < 2; ++chip)
      s += " " + std::to_string(pic.Irr(chip)) + "/" + std::to_string(pic.Isr(chip)) + "/" +
           std::to_string(pic.Imr(chip));
    s += "\nirq " + std::to_string(m->uart(1)->IrqLine()) + " if " + std::to_string(m->cpu().InterruptsEnabled());
    s += "\nnow " + std::to_string(clock.NowUs()) + " pending " + std::to_string(line.Pending());
    return s;
  }
  void Log(char what, int value) {
    log += what;
    log += std::to_string(value);
    log += ' ';
  }

  SimClock clock;
  LendingLine line;
  std::unique_ptr<pc::Machine> m;
  std::string log;
  size_t out_seen = 0, events_seen = 0;
};

// The two sides; `Both` runs a step on each, fast side first.
struct Twin {
  explicit Twin(const TwinSetup& setup = {}) : fast(setup, false), reference(setup, true) {}
  void Both(const std::function<void(TwinSide&)>& step) {
    step(fast);
    step(reference);
  }
  // Empty when both sides agree since the last call, else both states.
  std::string Differences() {
    std::string a = fast.State(), b = reference.State();
    if (a == b) return {};
    return "fast:\n" + a + "\nreference:\n" + b;
  }

  TwinSide fast;
  TwinSide reference;
};

// A kit's driver on twin machines: for six seeds (every other one paced),
// 400 random steps on both sides, the two compared after each and at the
// program's end, and at the end a check that the steps did send and receive,
// so the comparison was not of nothing. `Port` is built from a side and
// `args`; `step(port, op, arg, bytes)` does one step and returns the bytes it
// received; each step offers it 1..max_bytes random bytes.
template <typename Port, typename... Args>
void RunKitOnTwins(TwinSetup setup, size_t max_bytes, size_t (*step)(Port&, uint32_t, uint32_t, const std::string&),
                   const Args&... args) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    setup.pace = seed % 2 == 0;
    Twin twin(setup);
    Port fast(twin.fast, args...), reference(twin.reference, args...);
    ASSERT_EQ(twin.Differences(), "");
    std::mt19937 rng(seed);
    size_t received = 0;
    for (int n = 0; n < 400; ++n) {
      const uint32_t op = rng(), arg = rng();
      std::string bytes(1 + rng() % max_bytes, '\0');
      for (char& c : bytes) c = char(rng() % 8 ? 'a' + rng() % 26 : rng());
      received += step(fast, op, arg, bytes);
      step(reference, op, arg, bytes);
      ASSERT_EQ(twin.Differences(), "") << "seed " << seed << " step " << n;
    }
    twin.Both([](TwinSide& s) { s.m->ProgramEnded(); });
    ASSERT_EQ(twin.Differences(), "") << "seed " << seed << " at the end";
    EXPECT_GT(twin.fast.line.Output().size(), 2000u) << "seed " << seed;
    EXPECT_GT(received, 100u) << "seed " << seed;
  }
}

}  // namespace rig
