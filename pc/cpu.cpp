#include "pc/cpu.h"

#include "pc/machine.h"

namespace pc {

void Cpu::Sti() {
  if_ = true;
  m_.InterruptPoint();
}

void Cpu::Intr(uint8_t n, Regs& r) {
  Vector v = vectors_[n];
  if (v) (*v)(r);
}

void Cpu::DeliverPending() {
  // Nesting is bounded by the PIC's priorities (at most one level per IRQ);
  // the depth guard only protects against a broken handler.
  if (depth_ > 16) return;
  while (if_) {
    int irq = m_.pic().Pending();
    if (irq < 0) return;
    uint8_t vec = m_.pic().Acknowledge(irq);
    Regs r;
    r.flags = Regs::kInterrupt;
    if_ = false;  // the CPU clears IF when it takes an interrupt
    ++depth_;
    Intr(vec, r);
    --depth_;
    if_ = true;  // IRET restores the flags pushed with IF set
  }
}

}  // namespace pc
