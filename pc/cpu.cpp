#include "pc/cpu.h"

#include "pc/machine.h"
#include "pc/pic.h"

namespace pc {

void Cpu::SetVector(uint8_t n, Vector v) {
  if (calls_ > 0 && vectors_[n]) retired_.push_back(std::move(vectors_[n]));
  vectors_[n] = std::move(v);
}

inline void Cpu::Invoke(uint8_t n, Regs& r) {
  const HandlerFn* f = vectors_[n].get();
  if (!f) return;
  struct Call {
    Cpu& cpu;
    explicit Call(Cpu& c) : cpu(c) { ++cpu.calls_; }
    ~Call() {
      if (--cpu.calls_ == 0 && !cpu.retired_.empty()) cpu.retired_.clear();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
  } call(*this);
  (*f)(r);
}

void Cpu::Intr(uint8_t n, Regs& r) { Invoke(n, r); }

void Cpu::DeliverPending() {
  // Nesting is bounded by the PIC's priorities (at most one level per IRQ);
  // the depth guard only protects against a broken handler.
  if (depth_ > 16) return;
  Pic& pic = m_.pic();
  while (if_) {
    int irq = pic.Pending();
    if (irq < 0) return;
    uint8_t vec = pic.Acknowledge(irq);
    Regs r;
    r.flags = Regs::kInterrupt;
    if_ = false;  // the CPU clears IF when it takes an interrupt
    ++depth_;
    {
      // A handler runs to its IRET: a device's end waits for the program.
      Machine::HoldEnds hold(m_);
      Invoke(vec, r);
    }
    --depth_;
    if_ = true;  // IRET restores the flags pushed with IF set
  }
}

}  // namespace pc
