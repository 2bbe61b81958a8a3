// A machine on the rig's simulated clock with the rig's in-memory line on
// COM1, for the serial model's tests. The line keeps everything the UART
// sends, with or without a carrier, so a test sees exactly what left THR.
#pragma once
#include <cstdint>
#include <memory>

#include "pc/machine.h"
#include "pc/ports.h"
#include "tests/rig/memory_line.h"
#include "tests/rig/sim_clock.h"

namespace serial_test {

struct SerialOptions {
  pc::UartType type = pc::UartType::k16550A;
  bool fossil = false;
  bool pace = false;
  int64_t pace_lead_us = pc::MachineConfig::kPaceLeadUs;
};

// COM1 at 3F8h, IRQ 4, vector 0Ch; nothing on the other ports.
struct SerialMachine {
  static constexpr uint16_t kBase = 0x3F8;
  static constexpr int kIrq = 4;
  static constexpr uint8_t kVector = 0x0C;

  explicit SerialMachine(SerialOptions o = {}) {
    line.SetRecordWithoutCarrier(true);
    pc::MachineConfig c;
    c.clock = &clock;
    c.com[0] = &line;
    c.uart = o.type;
    c.fossil = o.fossil;
    c.pace = o.pace;
    c.pace_lead_us = o.pace_lead_us;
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

  rig::SimClock clock;
  rig::MemoryLine line{&clock};
  std::unique_ptr<pc::Machine> m;
};

}  // namespace serial_test
