#include "pc/uart.h"

#include <algorithm>
#include <cassert>

#include "pc/machine.h"
#include "pc/ports.h"

namespace pc {

using namespace uart;

namespace {
constexpr int kTriggerLevels[4] = {1, 4, 8, 14};
// How long a line that refused output is left before the next offer.
constexpr int64_t kRefusedRetryUs = 10000;

bool SameFormat(const LineFormat& a, const LineFormat& b) {
  return a.bps == b.bps && a.data_bits == b.data_bits && a.parity == b.parity && a.stop_bits == b.stop_bits;
}
}  // namespace

Uart::Uart(Machine& m, uint16_t base, int irq, UartOptions options, Line* line)
    : IoDevice(options.reference ? Kind::kOther : Kind::kUart),
      m_(m),
      pic_(m.pic()),
      idle_(m.idle()),
      base_(base),
      irq_(irq),
      type_(options.type),
      pacing_(options.pacing),
      reference_(options.reference),
      line_(line) {
  assert(line_);
  // Tell the line the state the UART starts in, so both sides agree.
  line_->SetControl(sent_dtr_, sent_rts_);
  line_->WantReceive(want_receive_);
  SyncFormat();
  signals_ = line_->Signals();
  UpdateModem();
  msr_deltas_ = 0;  // the levels found at power-on are not changes
  UpdateIrq();
}

void Uart::OutReg(uint8_t reg, uint8_t value) {
  if (reg != kThr || (lcr_ & kLcrDlab)) programmed_ = true;
  if (reg == kIer && !(lcr_ & kLcrDlab)) {
    // A driver that turns the receive interrupt off is closing the port or
    // about to (re)open it: the receiver leaves the caller's bytes in the
    // line until its interrupt is on again or the program polls and waits.
    // An open clears the receiver; bytes taken in here would be lost to it.
    // Turned on again, the receiver starts at the service after the next
    // one, so a driver that opens and at once closes again (a probe, a
    // first open of two) takes nothing in.
    HoldRxFor(value);
    WriteIer(value);
    return;
  }
  if (reg == kThr && thr_direct_ && tx_.Empty()) {
    // The line refused it: THR holds the byte, and the previous byte's
    // transmitter-empty is over.
    thr_ipending_ = false;
    QueueThr(value);
    return;
  }
  WriteReg(reg, value);
}

void Uart::SetIrqLine(bool line) {
  irq_line_ = line;
  pic_.SetIrqLine(irq_, line);
}

uint8_t Uart::ReadMsrWith(const ModemSignals& s) {
  if (!SameSignals(s, signals_)) {
    signals_ = s;
    UpdateModem();
  }
  uint8_t v = uint8_t(msr_levels_ | msr_deltas_);
  if (msr_deltas_) {
    msr_deltas_ = 0;
    UpdateIrq();
  }
  // Waiting for CTS is waiting for output room on the host.
  if (!(v & kMsrCts)) idle_.Hint();
  return v;
}

uint8_t Uart::Read(uint8_t reg, Accessor access) {
  uint8_t v = ReadReg(reg, access);
  if (TraceSink* t = m_.io().trace()) [[unlikely]]
    t->Trace({TraceEvent::Kind::kIn, uint16_t(base_ + (reg & 7)), v});
  return v;
}

void Uart::Write(uint8_t reg, uint8_t value) {
  if (TraceSink* t = m_.io().trace()) [[unlikely]]
    t->Trace({TraceEvent::Kind::kOut, uint16_t(base_ + (reg & 7)), value});
  if ((reg & 7) != kThr || (lcr_ & kLcrDlab)) programmed_ = true;
  WriteReg(reg, value);
}

uint8_t Uart::ReadReg(uint8_t reg, Accessor access) {
  switch (reg & 7) {
    case kRbr: return lcr_ & kLcrDlab ? uint8_t(divisor_) : ReadRbr();
    case kIer: return lcr_ & kLcrDlab ? uint8_t(divisor_ >> 8) : ier_;
    case kIir: return ReadIir();
    case kLcr: return lcr_;
    case kMcr: return mcr_;
    case kLsr: return ReadLsr(access);
    case kMsr: return ReadMsr(access);
    default:
      // The 8250B has no scratch register: the bus floats.
      return type_ == UartType::k8250B ? 0xFF : scr_;
  }
}

void Uart::WriteReg(uint8_t reg, uint8_t value) {
  switch (reg & 7) {
    case kThr:
      if (lcr_ & kLcrDlab) {
        divisor_ = uint16_t((divisor_ & 0xFF00) | value);
      } else {
        WriteThr(value);
      }
      return;
    case kIer:
      if (lcr_ & kLcrDlab) {
        divisor_ = uint16_t((divisor_ & 0x00FF) | (value << 8));
      } else {
        WriteIer(value);
      }
      return;
    case kFcr: WriteFcr(value); return;
    case kLcr: WriteLcr(value); return;
    case kMcr: WriteMcr(value); return;
    case kLsr:
    case kMsr: return;  // status registers: writes are ignored
    default:
      if (type_ != UartType::k8250B) scr_ = value;
      return;
  }
}

uint8_t Uart::Lsr() const {
  uint8_t v = lsr_errors_;
  if (!rx_.Empty()) v |= kLsrDataReady;
  if (tx_.Empty()) v |= tsr_busy_ ? kLsrThre : kLsrThre | kLsrTemt;
  return v;
}

uint8_t Uart::ReadLsr(Accessor access) {
  if (access == Accessor::kProgram) {
    lsr_polls_ = lsr_polls_ << 1 | 1;
  } else {
    rx_held_ = false;  // the serial firmware serves the receiver
  }
  // Paced, the transmitter moves on once the shift register is done, or
  // when the line takes a byte it refused.
  if (pacing_ == Pacing::kLineRate && (tsr_busy_ || !tx_.Empty())) {
    const int64_t now = m_.clock().NowUs();
    if (!tsr_busy_ || now * 1000 >= tsr_done_ns_) PumpTx(now);
  }
  uint8_t v = Lsr();
  if (lsr_errors_) {
    lsr_errors_ = 0;
    UpdateIrq();
  }
  // A program polling for input, or for THR to take its next byte, is
  // waiting on the far side; with THR full that holds even while a received
  // byte waits unread.
  if (access == Accessor::kProgram && (v & (kLsrDataReady | kLsrThre)) != (kLsrDataReady | kLsrThre)) idle_.Hint();
  return v;
}

uint8_t Uart::ReadMsr(Accessor access) {
  if (!Loopback()) RefreshSignals();
  uint8_t v = uint8_t(msr_levels_ | msr_deltas_);
  if (msr_deltas_) {
    msr_deltas_ = 0;
    UpdateIrq();
  }
  // Waiting for CTS is waiting for output room on the host.
  if (access == Accessor::kProgram && !Loopback() && !(v & kMsrCts)) idle_.Hint();
  return v;
}

uint8_t Uart::ReadRbr() {
  if (!rx_.Empty()) {
    rbr_last_ = rx_.Pop();
    idle_.Activity();
  }
  timeout_pending_ = false;
  rx_activity_ = true;
  UpdateIrq();
  return rbr_last_;
}

uint8_t Uart::ReadIir() {
  uint8_t v = uint8_t(iir_id_ | iir_fifo_);
  // Reading IIR clears the transmitter-empty interrupt only when it reports it.
  if (iir_id_ == kIirThre) {
    thr_ipending_ = false;
    if (reference_) [[unlikely]] {
      UpdateIrq();
      return v;
    }
    ReadIirThre();
  }
  return v;
}

void Uart::WriteThr(uint8_t value) {
  idle_.Activity();
  // With the THR interrupt disabled nothing reports thr_ipending_, so the
  // polling path skips the interrupt bookkeeping.
  const bool notify = ier_ & kIerThre;
  if (!reference_ && tx_.Empty() && pacing_ == Pacing::kOff && !Loopback() && line_->TransmitByte(value) == 1) {
    // THR empties at once: the transmitter-empty interrupt ends and a fresh
    // one begins. When it is the one reported and nothing else waits behind
    // it, the line to the PIC falls and rises again: a new edge, and IIR
    // reads as before.
    if (notify && thr_ipending_) {
      if (iir_id_ == kIirThre && irq_line_ && !((ier_ & kIerModem) && msr_deltas_)) ReraiseIrq();
      return;
    }
    thr_ipending_ = true;
    if (notify) UpdateIrq();
    return;
  }
  ThrRefused(value);
}

void Uart::ThrRefused(uint8_t value) {
  // The previous byte's transmitter-empty is over.
  if (thr_ipending_) {
    thr_ipending_ = false;
    if (ier_ & kIerThre) UpdateIrq();
  }
  QueueThr(value);
}

void Uart::ReraiseIrq() { pic_.ReraiseIrqLine(irq_); }

void Uart::QueueThr(uint8_t value) {
  if (!FifoActive() && !tx_.Empty()) {
    tx_.Pop();  // a write to a full THR replaces the byte waiting there
    tx_.Push(value);
  } else {
    tx_.Push(value);  // a full transmit FIFO drops it
  }
  PumpTx(pacing_ == Pacing::kLineRate ? m_.clock().NowUs() : 0);
}

void Uart::WriteIer(uint8_t value) {
  uint8_t old = ier_;
  ier_ = value & 0x0F;
  if (!(old & kIerThre) && (ier_ & kIerThre) && tx_.Empty()) thr_ipending_ = true;
  UpdateIrq();
}

void Uart::WriteFcr(uint8_t value) {
  if (type_ == UartType::k8250B || type_ == UartType::k16450) return;  // no FCR
  bool enable = value & kFcrEnable;
  if (enable != fifo_enabled_) {
    // Switching the FIFO mode empties both FIFOs.
    ClearRx();
    ClearTx();
  }
  fifo_enabled_ = enable;
  if (enable) {
    if (value & kFcrClearRx) ClearRx();
    if (value & kFcrClearTx) ClearTx();
    trigger_ = kTriggerLevels[(value & kFcrTriggerMask) >> 6];
  }
  if (type_ == UartType::k16550A) {
    iir_fifo_ = enable ? kIirFifoOn : 0;
    rx_capacity_ = enable ? kFifoSize : 1;
  } else {
    // The first 16550: the FIFO bits read 10 but the FIFO never works, so it
    // stays a one-byte receiver.
    iir_fifo_ = enable ? kIirFifoBroken : 0;
  }
  UpdateIrq();
}

void Uart::WriteLcr(uint8_t value) {
  uint8_t old = lcr_;
  lcr_ = value;
  // The divisor is complete once DLAB is cleared again.
  if (!(value & kLcrDlab)) SyncFormat();
  if ((old ^ value) & kLcrDlab) UpdateIrq();
}

void Uart::WriteMcr(uint8_t value) {
  uint8_t old = mcr_;
  // Kit drivers write the same MCR before every byte they send: outside
  // loopback that changes neither the line nor the status nor the interrupt.
  if ((value & 0x1F) == old && !Loopback() && !reference_) return;
  mcr_ = value & 0x1F;
  if (Loopback()) {
    // The outputs are looped to the inputs; the line keeps the DTR and RTS it
    // had (a modem does not hang up on a diagnostic blip).
    if (!tx_.Empty()) PumpTx(0);
  } else {
    SyncControl();
    if (old & kMcrLoop) signals_ = line_->Signals();
  }
  UpdateModem();
  UpdateIrq();
}

void Uart::ReceiveByte(uint8_t value) {
  if (RxFull()) {
    // A full receiver keeps what it has; the new byte is lost.
    lsr_errors_ |= kLsrOverrun;
  } else {
    rx_.Push(value);
    rx_activity_ = true;
  }
  UpdateIrq();
}

bool Uart::PullFromLine() {
  rx_held_ = false;
  return TakeFromLine();
}

bool Uart::TakeFromLine() {
  if (Loopback()) return false;
  int room = rx_capacity_ - int(rx_.Size());
  if (room <= 0) return false;
  uint8_t buf[kFifoSize];
  size_t n = line_->Receive(buf, size_t(room));
  if (n == 0) return false;
  for (size_t i = 0; i < n; ++i) rx_.Push(buf[i]);
  rx_activity_ = true;
  idle_.Activity();
  UpdateIrq();
  return true;
}

void Uart::ClearRx() {
  rx_.Clear();
  timeout_pending_ = false;
  UpdateIrq();
}

void Uart::ClearTx() {
  bool had = !tx_.Empty();
  tx_.Clear();
  SetBlocked(false);
  if (had) TxEmptied();
}

void Uart::PumpTx(int64_t now_us) {
  bool had = !tx_.Empty();
  if (Loopback()) {
    tsr_busy_ = false;
    while (!tx_.Empty()) ReceiveByte(tx_.Pop());
  } else if (pacing_ == Pacing::kOff) {
    while (!tx_.Empty()) {
      std::span<const uint8_t> chunk = tx_.FrontSpan();
      size_t n = line_->Transmit(chunk.data(), chunk.size());
      tx_.Drop(n);
      if (n < chunk.size()) break;
    }
  } else {
    int64_t now_ns = now_us * 1000;
    AdvancePacing(now_ns);
    if (!tsr_busy_ && !tx_.Empty() && SendFront()) {
      tsr_busy_ = true;
      tsr_done_ns_ = now_ns + char_ns_;
    }
  }
  // Output waiting with the shift register idle: the line refused it.
  SetBlocked(!Loopback() && !tx_.Empty() && !tsr_busy_);
  if (had && tx_.Empty()) TxEmptied();
  Refast();
}

void Uart::AdvancePacing(int64_t now_ns) {
  // A byte waiting in THR here was written while the shift register was
  // busy, so it starts the moment the previous one ends.
  while (tsr_busy_ && now_ns >= tsr_done_ns_) {
    tsr_busy_ = false;
    if (!tx_.Empty() && SendFront()) {
      tsr_busy_ = true;
      tsr_done_ns_ += char_ns_;
    }
  }
}

bool Uart::SendFront() {
  uint8_t b = tx_.Peek();
  if (LineTransmitByte(b) != 1) return false;
  tx_.Drop(1);
  return true;
}

void Uart::TxEmptied() {
  thr_ipending_ = true;
  UpdateIrq();
}

void Uart::SetBlocked(bool blocked) {
  if (blocked == line_blocked_) return;
  line_blocked_ = blocked;
  UpdateModem();
}

void Uart::RefreshSignals() {
  // MSR always follows signals_, so unchanged signals change nothing.
  ModemSignals s = LineReadSignals();
  if (SameSignals(s, signals_)) return;
  signals_ = s;
  UpdateModem();
}

void Uart::UpdateModem() {
  uint8_t levels = 0;
  if (Loopback()) {
    if (mcr_ & kMcrRts) levels |= kMsrCts;
    if (mcr_ & kMcrDtr) levels |= kMsrDsr;
    if (mcr_ & kMcrOut1) levels |= kMsrRi;
    if (mcr_ & kMcrOut2) levels |= kMsrDcd;
  } else {
    if (signals_.cts && !line_blocked_) levels |= kMsrCts;
    if (signals_.dsr) levels |= kMsrDsr;
    if (signals_.ri) levels |= kMsrRi;
    if (signals_.dcd) levels |= kMsrDcd;
  }
  uint8_t changed = levels ^ msr_levels_;
  if (!changed) return;
  uint8_t deltas = 0;
  if (changed & kMsrCts) deltas |= kMsrDcts;
  if (changed & kMsrDsr) deltas |= kMsrDdsr;
  if (changed & kMsrDcd) deltas |= kMsrDdcd;
  if ((changed & kMsrRi) && !(levels & kMsrRi)) deltas |= kMsrTeri;  // trailing edge only
  msr_levels_ = levels;
  msr_deltas_ |= deltas;
  UpdateIrq();
}

void Uart::SyncControl() {
  bool dtr = mcr_ & kMcrDtr, rts = mcr_ & kMcrRts;
  if (dtr == sent_dtr_ && rts == sent_rts_) return;
  sent_dtr_ = dtr;
  sent_rts_ = rts;
  line_->SetControl(dtr, rts);
}

void Uart::SyncFormat() {
  LineFormat f;
  f.bps = divisor_ ? kClockBps / divisor_ : 0;
  f.data_bits = 5 + (lcr_ & kLcrWordMask);
  if (!(lcr_ & kLcrParity)) {
    f.parity = Parity::kNone;
  } else if (lcr_ & kLcrStick) {
    f.parity = lcr_ & kLcrEven ? Parity::kSpace : Parity::kMark;
  } else {
    f.parity = lcr_ & kLcrEven ? Parity::kEven : Parity::kOdd;
  }
  f.stop_bits = lcr_ & kLcrStop2 ? 2 : 1;
  // Start bit, data, parity, stop; a divisor of 0 counts as 65536.
  int64_t bits = 1 + f.data_bits + (f.parity != Parity::kNone ? 1 : 0) + f.stop_bits;
  int64_t divisor = divisor_ ? divisor_ : 65536;
  char_ns_ = bits * 1000000000LL * divisor / kClockBps;
  if (SameFormat(f, format_)) return;
  format_ = f;
  line_->SetFormat(f);
}

void Uart::UpdateIrq() {
  // The sources in priority order, one bit each, against those IER enables
  // (DLAB set: none).
  constexpr unsigned kSrcLine = 1, kSrcTimeout = 2, kSrcRx = 4, kSrcThr = 8, kSrcModem = 16;
  static constexpr uint8_t kIds[32] = {
      kIirNone,  kIirLineStatus, kIirTimeout, kIirLineStatus, kIirRxData, kIirLineStatus, kIirTimeout, kIirLineStatus,
      kIirThre,  kIirLineStatus, kIirTimeout, kIirLineStatus, kIirRxData, kIirLineStatus, kIirTimeout, kIirLineStatus,
      kIirModem, kIirLineStatus, kIirTimeout, kIirLineStatus, kIirRxData, kIirLineStatus, kIirTimeout, kIirLineStatus,
      kIirThre,  kIirLineStatus, kIirTimeout, kIirLineStatus, kIirRxData, kIirLineStatus, kIirTimeout, kIirLineStatus};
  static constexpr uint8_t kEnabled[16] = {0,
                                           kSrcTimeout | kSrcRx,
                                           kSrcThr,
                                           kSrcThr | kSrcTimeout | kSrcRx,
                                           kSrcLine,
                                           kSrcLine | kSrcTimeout | kSrcRx,
                                           kSrcLine | kSrcThr,
                                           kSrcLine | kSrcThr | kSrcTimeout | kSrcRx,
                                           kSrcModem,
                                           kSrcModem | kSrcTimeout | kSrcRx,
                                           kSrcModem | kSrcThr,
                                           kSrcModem | kSrcThr | kSrcTimeout | kSrcRx,
                                           kSrcModem | kSrcLine,
                                           kSrcModem | kSrcLine | kSrcTimeout | kSrcRx,
                                           kSrcModem | kSrcLine | kSrcThr,
                                           kSrcModem | kSrcLine | kSrcThr | kSrcTimeout | kSrcRx};
  const bool dlab = lcr_ & kLcrDlab;
  const unsigned enabled = dlab ? 0u : kEnabled[ier_ & 0x0F];
  unsigned active = unsigned(lsr_errors_ != 0) * kSrcLine | unsigned(timeout_pending_) * kSrcTimeout |
                    unsigned(thr_ipending_) * kSrcThr | unsigned(msr_deltas_ != 0) * kSrcModem;
  if ((enabled & kSrcRx) && (FifoActive() ? int(rx_.Size()) >= trigger_ : !rx_.Empty())) active |= kSrcRx;
  const uint8_t id = kIds[active & enabled];
  iir_id_ = id;
  thr_direct_ = !reference_ && !dlab && !(ier_ & kIerThre) && pacing_ == Pacing::kOff && !Loopback();
  Refast();
  // OUT2 enables the IRQ driver on the PC's serial card. In loopback the
  // OUT2 pin is forced inactive, so nothing reaches the PIC.
  bool line = id != kIirNone && (mcr_ & (kMcrOut2 | kMcrLoop)) == kMcrOut2;
  if (line == irq_line_) return;
  irq_line_ = line;
  pic_.SetIrqLine(irq_, line);
}

void Uart::Service(int64_t now_us) {
  rx_edge_ = false;
  if (!Loopback()) RefreshSignals();
  if (!tx_.Empty() || tsr_busy_) PumpTx(now_us);
  if (rx_starting_) {
    rx_starting_ = false;
  } else if (!rx_held_) {
    TakeFromLine();
  }
  // FIFO character timeout: data waiting and four character times without
  // the receiver being touched.
  if (FifoActive() && !rx_.Empty()) {
    if (rx_activity_) {
      rx_activity_ = false;
      rx_quiet_since_us_ = now_us;
    } else if (!timeout_pending_ && now_us - rx_quiet_since_us_ >= RxTimeoutUs()) {
      timeout_pending_ = true;
      UpdateIrq();
    }
  } else {
    rx_activity_ = false;
  }
  bool want = !Loopback() && !rx_held_ && !RxFull();
  if (want != want_receive_) {
    want_receive_ = want;
    line_->WantReceive(want);
  }
}

int64_t Uart::Deadline() {
  // A receiver about to start has its first service now, not after a sleep.
  if (rx_starting_) return m_.clock().NowUs();
  int64_t deadline = PacedDeadline();
  if (FifoActive() && !rx_.Empty() && !timeout_pending_) {
    if (rx_activity_) {
      rx_activity_ = false;
      rx_quiet_since_us_ = m_.clock().NowUs();
    }
    deadline = std::min(deadline, rx_quiet_since_us_ + RxTimeoutUs());
  }
  return deadline;
}

void Uart::FinishSending() {
  if (Loopback()) return;
  Clock& clock = m_.clock();
  const int64_t start = clock.NowUs();
  const int64_t limit = start + (int64_t(tx_.Size()) + 1) * char_ns_ / 1000 + kFinishSlackUs;
  for (;;) {
    const int64_t now = clock.NowUs();
    PumpTx(now);
    line_->Flush();
    // Paced, the line has the shift register's byte from its first bit on.
    if (tx_.Empty() || now >= limit) return;
    clock.WaitUntil(std::min(limit, tsr_busy_ ? (tsr_done_ns_ + 999) / 1000 : now + kRefusedRetryUs));
  }
}

void Uart::BeforeWait() {
  // A program that polls LSR over and over and now waits on the host waits
  // for input. (One read after a write is a driver clearing the UART.)
  if (lsr_polls_ & 2) rx_held_ = false;
  bool want = !Loopback() && !rx_held_ && !RxFull();
  if (want != want_receive_) {
    want_receive_ = want;
    line_->WantReceive(want);
  }
}

}  // namespace pc
