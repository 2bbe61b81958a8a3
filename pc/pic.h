// The 8259A interrupt controller pair: master at 20h/21h, slave at A0h/A1h
// cascaded on IRQ 2, in the configuration the BIOS leaves (vectors 08h-0Fh
// and 70h-77h, edge triggered, fully nested).
#pragma once
#include <cstdint>

#include "pc/io_bus.h"

namespace pc {

class Machine;

class Pic : public IoDevice {
 public:
  explicit Pic(Machine& m);

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  // A device's interrupt line, IRQ 0..15; a rising edge latches IRR.
  void SetIrqLine(int irq, bool level);

  // The highest-priority IRQ that is requested, unmasked and above everything
  // in service, or -1. Cheap: called at every interrupt point.
  int Pending() const;
  // The CPU takes `irq`: IRR -> ISR. Returns the vector number.
  uint8_t Acknowledge(int irq);

  uint8_t Imr(int chip) const;
  uint8_t Irr(int chip) const;
  uint8_t Isr(int chip) const;

 private:
  struct Chip {
    uint8_t irr = 0, isr = 0, imr = 0, lines = 0;
    uint8_t vector_base = 0;
    bool read_isr = false;
    int init_step = 0;  // ICW sequence position, 0 = operating
    bool need_icw4 = false;
  };
  Machine& m_;
  Chip chips_[2];
  void Recompute();
  int pending_ = -1;
};

}  // namespace pc
