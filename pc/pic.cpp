// Placeholder until the interrupt controller model lands.
#include "pc/pic.h"

#include "pc/machine.h"

namespace pc {

Pic::Pic(Machine& m) : m_(m) {
  chips_[0].vector_base = 0x08;
  chips_[1].vector_base = 0x70;
}
uint8_t Pic::In(uint16_t) { return 0xFF; }
void Pic::Out(uint16_t, uint8_t) {}
void Pic::SetIrqLine(int, bool) {}
int Pic::Pending() const { return pending_; }
uint8_t Pic::Acknowledge(int irq) { return uint8_t(irq < 8 ? 0x08 + irq : 0x70 + irq - 8); }
uint8_t Pic::Imr(int chip) const { return chips_[chip].imr; }
uint8_t Pic::Irr(int chip) const { return chips_[chip].irr; }
uint8_t Pic::Isr(int chip) const { return chips_[chip].isr; }
void Pic::Recompute() {}

}  // namespace pc
