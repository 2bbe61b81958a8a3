#include "pc/pic.h"

#include <bit>
#include <cassert>

#include "pc/machine.h"
#include "pc/ports.h"

namespace pc {

using namespace pic;

Pic::Pic(Machine& m, bool reference)
    : IoDevice(reference ? Kind::kOther : Kind::kPic), m_(m), reference_(reference), quick_(!reference) {
  chips_[0].vector_base = 0x08;
  chips_[0].imr = kBiosMasterMask;
  chips_[1].vector_base = 0x70;
  chips_[1].imr = kBiosSlaveMask;
  Recompute();
}

uint8_t Pic::In(uint16_t port) {
  int chip = port >= kSlaveCommand ? 1 : 0;
  Chip& c = chips_[chip];
  if ((port & 1) == 0) {
    if (c.poll) return Poll(chip);
    return c.read_isr ? c.isr : c.irr;
  }
  return c.imr;
}

void Pic::OutGeneral(uint16_t port, uint8_t value) {
  int chip = port >= kSlaveCommand ? 1 : 0;
  if ((port & 1) == 0) {
    WriteCommand(chip, value);
  } else {
    WriteData(chips_[chip], value);
  }
  if (chip == 0) {
    RecomputeMaster();
  } else {
    Recompute();
  }
}

void Pic::WriteCommand(int chip, uint8_t value) {
  Chip& c = chips_[chip];
  if (value & kIcw1) {
    // Initialisation resets the mask, the in-service state and the edge
    // detection: an input already high must go low and high again.
    c.init_step = InitStep::kIcw2;
    c.need_icw4 = value & kIcw1NeedIcw4;
    c.single = value & kIcw1Single;
    c.auto_eoi = false;
    c.irr = 0;
    c.isr = 0;
    c.imr = 0;
    c.read_isr = false;
    c.poll = false;
    return;
  }
  if (value & kOcw3) {
    if (value & kOcw3ReadSelect) c.read_isr = value & kOcw3ReadIsr;
    c.poll = value & kOcw3Poll;
    return;  // special mask mode (bits 5-6) is not modelled
  }
  // OCW2. Rotation and priority commands are accepted and ignored: priority
  // stays fixed, IRQ 0 highest.
  if (!(value & kOcw2Eoi)) return;
  int level = -1;
  if (value & kOcw2Specific) {
    if (c.isr & (1u << (value & 7))) level = value & 7;
    c.isr = uint8_t(c.isr & ~(1u << (value & 7)));
  } else if (c.isr) {
    level = std::countr_zero(c.isr);
    c.isr = uint8_t(c.isr & (c.isr - 1));  // the highest-priority bit in service
  }
  // The slave's EOIs name its own IRQs; the master's cascade level is not a device's.
  if (level >= 0 && !(chip == 0 && level == kCascadeIrq)) TraceIrq(TraceEvent::Kind::kIrqEoi, chip * 8 + level);
}

void Pic::WriteData(Chip& c, uint8_t value) {
  switch (c.init_step) {
    case InitStep::kOperating: c.imr = value; return;
    case InitStep::kIcw2:
      c.vector_base = value & 0xF8;
      c.init_step = !c.single ? InitStep::kIcw3 : c.need_icw4 ? InitStep::kIcw4 : InitStep::kOperating;
      return;
    case InitStep::kIcw3:
      // The cascade wiring of the PC is fixed: slave on master IRQ 2.
      c.init_step = c.need_icw4 ? InitStep::kIcw4 : InitStep::kOperating;
      return;
    case InitStep::kIcw4:
      c.auto_eoi = value & kIcw4AutoEoi;
      c.init_step = InitStep::kOperating;
      return;
  }
}

uint8_t Pic::Poll(int chip) {
  Chip& c = chips_[chip];
  c.poll = false;
  int n = Best(c);
  if (n < 0) return 0x00;
  Take(c, n);
  if (!(chip == 0 && n == kCascadeIrq)) TraceIrq(TraceEvent::Kind::kIrqAck, chip * 8 + n);
  Recompute();
  return uint8_t(0x80 | n);
}

void Pic::SetIrqLineTraced(int irq, bool level) {
  assert(irq >= 0 && irq < 16);
  Chip& c = chips_[irq >> 3];
  uint8_t bit = uint8_t(1u << (irq & 7));
  if (level && !(c.lines & bit)) TraceIrq(TraceEvent::Kind::kIrqRaise, irq);
  SetLine(c, irq & 7, level);
  if (irq < 8) {
    RecomputeMaster();
  } else {
    Recompute();
  }
}

void Pic::ReraiseIrqLineTraced(int irq) {
  assert(irq >= 0 && irq < 16);
  if (irq >= 8) {
    // The cascade line follows the slave's output through the fall as well.
    SetIrqLine(irq, false);
    SetIrqLine(irq, true);
    return;
  }
  SetLine(chips_[0], irq, false);
  TraceIrq(TraceEvent::Kind::kIrqRaise, irq);
  SetLine(chips_[0], irq, true);
  RecomputeMaster();
}

uint8_t Pic::AcknowledgeTraced(int irq) {
  assert(irq >= 0 && irq == pending_);
  uint8_t vector;
  if (irq < 8) {
    Take(chips_[0], irq);
    vector = uint8_t(chips_[0].vector_base + irq);
    TraceIrq(TraceEvent::Kind::kIrqAck, irq);
    RecomputeMaster();
    return vector;
  }
  Take(chips_[0], kCascadeIrq);
  Take(chips_[1], irq - 8);
  vector = uint8_t(chips_[1].vector_base + irq - 8);
  TraceIrq(TraceEvent::Kind::kIrqAck, irq);
  Recompute();
  return vector;
}

uint8_t Pic::Imr(int chip) const { return chips_[chip].imr; }
uint8_t Pic::Irr(int chip) const { return chips_[chip].irr; }
uint8_t Pic::Isr(int chip) const { return chips_[chip].isr; }

void Pic::Recompute() {
  // The slave's INT output drives master input 2.
  const int s = Best(chips_[1]);
  slave_best_ = s;
  SetLine(chips_[0], kCascadeIrq, s >= 0);
  const int n = Best(chips_[0]);
  pending_ = n != kCascadeIrq ? n : s >= 0 ? 8 + s : -1;
  TellMachine();
}

}  // namespace pc
