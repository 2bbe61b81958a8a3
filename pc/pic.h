// The 8259A interrupt controller pair: master at 20h/21h, slave at A0h/A1h
// cascaded on IRQ 2, in the configuration the BIOS leaves (vectors 08h-0Fh
// and 70h-77h, edge triggered, fully nested, fixed priority IRQ 0 highest).
//
// Requests are edge triggered: a rising edge of a device's line sets its IRR
// bit. A request whose line drops again before the CPU takes it is withdrawn
// (a real 8259 would then answer with a default IR7; no handler here expects
// that). The CPU takes an interrupt with Acknowledge (IRR -> ISR); the bit in
// ISR holds off its own and every lower-priority IRQ until an EOI clears it.
#pragma once
#include <bit>
#include <cstdint>

#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/pic_regs.h"
#include "pc/trace.h"

namespace pc {

class Machine;

class Pic : public IoDevice {
 public:
  // `reference`: every change recomputes both chips and goes through the bus
  // (MachineConfig::reference).
  explicit Pic(Machine& m, bool reference = false);

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override {
    if (port == pic::kMasterCommand && value == pic::kNonSpecificEoi && Quick()) [[likely]]
      return MasterEoi();
    OutGeneral(port, value);
  }

  // A device's interrupt line, IRQ 0..15; a rising edge latches IRR.
  [[gnu::always_inline]] void SetIrqLine(int irq, bool level) {
    if (irq < 8 && Quick()) [[likely]]
      return SetMasterLine(irq, level);
    SetIrqLineTraced(irq, level);
  }
  // A raised line that falls and at once rises again: SetIrqLine(irq,
  // false) then SetIrqLine(irq, true), with one recompute on the master.
  [[gnu::always_inline]] void ReraiseIrqLine(int irq) {
    if (irq < 8 && Quick()) [[likely]]
      return ReraiseMasterLine(irq);
    ReraiseIrqLineTraced(irq);
  }

  // Whether the inline forms of a master IRQ's changes may be taken: nothing
  // traces, not the reference.
  bool Quick() const { return quick_; }
  // The end of interrupt every handler sends: the master's highest bit in
  // service cleared.
  [[gnu::always_inline]] void MasterEoi() {
    Chip& c = chips_[0];
    c.isr = uint8_t(c.isr & (c.isr - 1));
    RecomputeMasterQuick();
  }

  // The highest-priority IRQ that is requested, unmasked and above everything
  // in service, or -1. Cheap: called at every interrupt point.
  int Pending() const { return pending_; }
  // The CPU takes `irq` (the one Pending() names): IRR -> ISR. Returns the
  // vector number.
  uint8_t Acknowledge(int irq) {
    if (irq < 8 && Quick()) [[likely]] {
      Take(chips_[0], irq);
      RecomputeMasterQuick();
      return uint8_t(chips_[0].vector_base + irq);
    }
    return AcknowledgeTraced(irq);
  }

  // Reports IRQ raises, acknowledges and EOIs to `sink` (null = none).
  void SetTrace(TraceSink* sink) {
    trace_ = sink;
    quick_ = !trace_ && !reference_;
  }

  uint8_t Imr(int chip) const;
  uint8_t Irr(int chip) const;
  uint8_t Isr(int chip) const;

 private:
  enum class InitStep { kOperating, kIcw2, kIcw3, kIcw4 };
  struct Chip {
    uint8_t irr = 0, isr = 0, imr = 0, lines = 0;
    uint8_t vector_base = 0;
    bool read_isr = false;
    bool poll = false;  // the next command port read is a poll
    InitStep init_step = InitStep::kOperating;
    bool need_icw4 = false;
    bool single = false;
    bool auto_eoi = false;
  };
  Machine& m_;
  bool reference_;
  Chip chips_[2];
  int pending_ = -1;
  // Best(chips_[1]), kept by Recompute: a change on the master alone leaves it.
  int slave_best_ = -1;
  TraceSink* trace_ = nullptr;
  bool quick_;  // !trace_ && !reference_

  [[gnu::always_inline]] void SetMasterLine(int irq, bool level) {
    SetLine(chips_[0], irq, level);
    RecomputeMasterQuick();
  }
  [[gnu::always_inline]] void ReraiseMasterLine(int irq) {
    // The fall clears the line and its request, the rise sets both again.
    const uint8_t bit = uint8_t(1u << irq);
    chips_[0].irr |= bit;
    chips_[0].lines |= bit;
    RecomputeMasterQuick();
  }
  void SetIrqLineTraced(int irq, bool level);
  void OutGeneral(uint16_t port, uint8_t value);
  uint8_t AcknowledgeTraced(int irq);
  void ReraiseIrqLineTraced(int irq);
  static void Take(Chip& c, int n) {
    const uint8_t bit = uint8_t(1u << n);
    c.irr = uint8_t(c.irr & ~bit);
    if (!c.auto_eoi) c.isr |= bit;
  }
  [[gnu::always_inline]] static int Best(const Chip& c) {
    const uint8_t requests = uint8_t(c.irr & ~c.imr);
    if (!requests) return -1;
    const int r = std::countr_zero(requests);
    const int s = c.isr ? std::countr_zero(c.isr) : 8;
    return r < s ? r : -1;
  }
  [[gnu::always_inline]] static void SetLine(Chip& c, int n, bool level) {
    const uint8_t bit = uint8_t(1u << n);
    if (level) {
      if (!(c.lines & bit)) c.irr |= bit;
      c.lines |= bit;
    } else {
      c.irr = uint8_t(c.irr & ~bit);
      c.lines = uint8_t(c.lines & ~bit);
    }
  }
  void WriteCommand(int chip, uint8_t value);
  void WriteData(Chip& c, uint8_t value);
  uint8_t Poll(int chip);
  void TraceIrq(TraceEvent::Kind kind, int irq) {
    if (trace_) [[unlikely]]
      trace_->Trace({kind, 0, 0, uint8_t(irq)});
  }
  // Recomputes the cascade line and pending_, and tells the machine.
  void Recompute();
  // The same after a change of the master chip alone (its IRR, ISR, IMR).
  [[gnu::always_inline]] void RecomputeMaster() {
    if (reference_) [[unlikely]]
      return Recompute();
    RecomputeMasterQuick();
  }
  // RecomputeMaster where Quick() holds.
  [[gnu::always_inline]] void RecomputeMasterQuick() {
    const int n = Best(chips_[0]);
    pending_ = n != pic::kCascadeIrq ? n : slave_best_ >= 0 ? 8 + slave_best_ : -1;
    TellMachine();
  }
  // Defined below, inline, where the machine is complete.
  [[gnu::always_inline]] inline void TellMachine();
};

inline void Pic::TellMachine() { m_.SetIrqPending(pending_ >= 0); }

}  // namespace pc
