// An in-memory far side for the serial model's tests: the test queues the
// caller's bytes, sets the modem signals, can make the line refuse output,
// and reads back everything the UART told it. SerialMachine puts one on COM1
// of a machine on the simulated clock.
#pragma once
#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/clock.h"
#include "pc/line.h"
#include "pc/machine.h"

namespace serial_test {

class FakeLine : public pc::Line {
 public:
  size_t Receive(uint8_t* buf, size_t max) override {
    size_t n = std::min(max, input.size());
    for (size_t i = 0; i < n; ++i) {
      buf[i] = input.front();
      input.pop_front();
    }
    return n;
  }
  size_t Transmit(const uint8_t* buf, size_t n) override {
    if (!accept) return 0;
    output.append(reinterpret_cast<const char*>(buf), n);
    return n;
  }
  bool CanTransmit() override { return accept; }
  void Flush() override { ++flushes; }
  pc::ModemSignals Signals() override { return signals; }
  void SetControl(bool d, bool r) override {
    dtr = d;
    rts = r;
    controls.emplace_back(d, r);
  }
  void SetFormat(const pc::LineFormat& f) override { format = f; }
  void WantReceive(bool w) override { want_receive = w; }

  void Send(std::string_view bytes) { input.insert(input.end(), bytes.begin(), bytes.end()); }

  std::deque<uint8_t> input;
  std::string output;
  pc::ModemSignals signals{true, true, true, false};  // DCD, CTS, DSR up; no ring
  bool accept = true;                                 // false: Transmit takes nothing
  bool dtr = false, rts = false;
  std::vector<std::pair<bool, bool>> controls;        // every SetControl (DTR, RTS)
  pc::LineFormat format;
  bool want_receive = false;
  int flushes = 0;
};

struct SerialOptions {
  pc::UartType type = pc::UartType::k16550A;
  bool fossil = false;
  bool pace = false;
};

// A machine with a FakeLine on COM1 (3F8h, IRQ 4, vector 0Ch) and nothing on
// the other ports.
struct SerialMachine {
  static constexpr uint16_t kBase = 0x3F8;
  static constexpr int kIrq = 4;
  static constexpr uint8_t kVector = 0x0C;

  explicit SerialMachine(SerialOptions o = {}) {
    pc::MachineConfig c;
    c.clock = &clock;
    c.com[0] = &line;
    c.uart = o.type;
    c.fossil = o.fossil;
    c.pace = o.pace;
    m = std::make_unique<pc::Machine>(c);
  }
  uint8_t In(uint8_t reg) { return m->In(uint16_t(kBase + reg)); }
  void Out(uint8_t reg, uint8_t v) { m->Out(uint16_t(kBase + reg), v); }
  // A service point: the UART exchanges with the line, then pending
  // interrupts are taken.
  void Service() {
    m->ServiceDevices();
    m->InterruptPoint();
  }
  // Lets virtual time pass, then a service point.
  void Pass(int64_t us) {
    clock.Advance(us);
    Service();
  }
  pc::Uart& uart() { return *m->uart(1); }
  void UnmaskIrq() { m->Out(0x21, uint8_t(m->In(0x21) & ~(1 << kIrq))); }

  host::SimClock clock;
  FakeLine line;
  std::unique_ptr<pc::Machine> m;
};

}  // namespace serial_test
