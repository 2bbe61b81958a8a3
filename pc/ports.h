// The machine's port I/O, inline: Machine::In and Machine::Out with the
// first UART's and the master PIC's answers that make no call. Included by
// the files that do port I/O; the rest include pc/machine.h alone and do not
// depend on the devices' headers.
#pragma once
#include <cstdint>

#include "pc/io_bus.h"
#include "pc/machine.h"
#include "pc/pic.h"
#include "pc/pic_regs.h"
#include "pc/uart.h"
#include "pc/uart_regs.h"

namespace pc {

// Returns false before anything has changed, so the caller can repeat the read through the full
// path; `v` is set only when it returns true.
inline bool Uart::InQuick(uint8_t reg, uint8_t& v) {
  switch (reg) {
    case uart::kLsr:
      if (!(fast_ & kFastLsr)) return false;
      // One more 1 bit per poll: 0, 1, 3, 7. BeforeWait tests bit 1, so it takes two polls with no
      // write between them to release a held receiver; writes reset the count.
      lsr_polls_ = lsr_polls_ << 1 | 1;
      if (!rx_.Empty()) {
        v = uart::kLsrDataReady | uart::kLsrThre | uart::kLsrTemt;
        return true;
      }
      idle_.Hint();
      v = uart::kLsrThre | uart::kLsrTemt;
      return true;
    case uart::kMsr:
      if (!(fast_ & kFastMcrMsr) || !(fast_ & kFastMsr) || !line_->SignalsStill(signals_)) return false;
      v = msr_levels_;
      return true;
    case uart::kIer:
      // With DLAB set this register reads as the divisor's high byte, which ReadReg supplies.
      if (!(fast_ & kFastRegs) || (lcr_ & uart::kLcrDlab)) return false;
      v = ier_;
      return true;
    case uart::kIir: {
      if (!(fast_ & kFastRegs)) return false;
      // Reading IIR ends only the transmitter-empty interrupt; an id of another kind is returned
      // with no state changed.
      if (iir_id_ != uart::kIirThre) {
        v = uint8_t(iir_id_ | iir_fifo_);
        return true;
      }
      // ReadIirThre, with the PIC's inline line change.
      const uint8_t id = (ier_ & uart::kIerModem) && msr_deltas_ ? uart::kIirModem : uart::kIirNone;
      thr_ipending_ = false;
      iir_id_ = id;
      // With a modem change still pending the line stays high, so the PIC sees no new edge.
      if (id == uart::kIirNone && irq_line_) {
        irq_line_ = false;
        pic_.SetIrqLine(irq_, false);
      }
      // The id as it stood before this read; iir_id_ already holds the next one.
      v = uint8_t(uart::kIirThre | iir_fifo_);
      return true;
    }
    default: return false;
  }
}

inline bool Uart::OutQuick(uint8_t reg, uint8_t value) {
  switch (reg) {
    case uart::kThr:
      if (fast_ & kFastThr) {
        idle_.Activity();
        lsr_polls_ = 0;
        if (line_->TransmitByte(value) == 1) [[likely]] {
          thr_ipending_ = true;
        } else {
          // The refused byte is queued by OutReg, so the write still counts as handled: returning
          // false would send it twice.
          OutReg(reg, value);
        }
        return true;
      }
      // Quiet, unpaced, THR empty and its transmitter-empty raised: the byte
      // goes to the line, and the interrupt it ends begins again at once.
      if (!(fast_ & kFastThrWrite) || !(fast_ & kFastIer) || !thr_ipending_ || !(ier_ & uart::kIerThre) ||
          pacing_ != Pacing::kOff || !tx_.Empty())
        return false;
      idle_.Activity();
      lsr_polls_ = 0;
      if (line_->TransmitByte(value) != 1) [[unlikely]] {
        ThrRefused(value);
        return true;
      }
      // The line is already high and the PIC latches only rising edges, so it has to fall and rise
      // to request again.
      if (iir_id_ == uart::kIirThre && irq_line_) pic_.ReraiseIrqLine(irq_);
      return true;
    case uart::kMcr:
      // mcr_ keeps five bits, so 2Bh never equals a stored 0Bh and takes the full path.
      if (!(fast_ & kFastMcrMsr) || value != mcr_) return false;
      idle_.Activity();
      lsr_polls_ = 0;
      return true;
    case uart::kIer:
      if (!(fast_ & kFastIer)) return false;
      idle_.Activity();
      lsr_polls_ = 0;
      if (IerQuietState(value)) {
        irq_line_ = !irq_line_;
        pic_.SetIrqLine(irq_, irq_line_);
      }
      return true;
    default: return false;
  }
}

// All returns must deduce one type, so PointAfter, InUart and InOther have to return uint8_t as
// well.
[[gnu::always_inline]] inline auto Machine::In(uint16_t port) {
  if (const uint32_t reg = io_.HotOffset(port); reg < 8) [[likely]] {
    Uart* u = static_cast<Uart*>(io_.HotDevice());
    uint8_t v;
    if (u->InQuick(uint8_t(reg), v)) [[likely]] {
      if (--budget_ <= 0) [[unlikely]]
        return PointAfter(v);
      return v;
    }
    return InUart(u, port);
  }
  return InOther(port);
}
[[gnu::always_inline]] inline auto Machine::Out(uint16_t port, uint8_t value) {
  if (const uint32_t reg = io_.HotOffset(port); reg < 8) [[likely]] {
    Uart* u = static_cast<Uart*>(io_.HotDevice());
    if (u->OutQuick(uint8_t(reg), value)) [[likely]] {
      if (--budget_ <= 0) [[unlikely]]
        return PointSlow();
      return;
    }
    return OutUart(u, port, value);
  }
  if (port == pic::kMasterCommand && value == pic::kNonSpecificEoi) {
    if (IoDevice* p = io_.HotPic(); p && static_cast<Pic*>(p)->Quick()) [[likely]] {
      // Clears the lowest set ISR bit: 18h becomes 10h, ending IRQ 3 and leaving IRQ 4 in service.
      // An ISR of 0 stays 0.
      static_cast<Pic*>(p)->MasterEoi();
      if (--budget_ <= 0) [[unlikely]]
        return PointSlow();
      return;
    }
  }
  return OutOther(port, value);
}

}  // namespace pc
