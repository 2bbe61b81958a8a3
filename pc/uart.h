// An 8250-family UART on the I/O bus, in the personality chosen by the host:
// 8250B, 8250A/16450, 16550 (FIFO that does not work) or 16550A. Its far side
// is a Line; its interrupt goes to the PIC through OUT2.
//
// The far side is unpaced by default: a byte written to THR goes to the line
// at once and THR reads empty again, and the receiver takes from the line
// whatever it has room for at each service point. The line's backpressure
// shows as a full THR (and CTS low) until the line takes the byte again.
// With pacing, THR and the shift register empty at the line rate on the
// machine clock.
#pragma once
#include <cstdint>
#include <limits>

#include "pc/idle.h"
#include "pc/io_bus.h"
#include "pc/line.h"
#include "pc/ring.h"
#include "pc/service.h"
#include "pc/uart_regs.h"

namespace pc {

class Machine;
class Pic;

enum class Pacing { kOff, kLineRate };

struct UartOptions {
  UartType type = UartType::k16550A;
  Pacing pacing = Pacing::kOff;
  // Every access on the plain path: no summary, no inline answers, no lent
  // line buffer or promised signal reads, no shortcut in the interrupt's
  // edges. What the shortcuts are checked against.
  bool reference = false;
};

// Who reads a register: the program through port I/O (polls that find
// nothing count towards the idle wait), or the model's own serial firmware
// (BIOS int 14h, the FOSSIL driver), which waits on the host by itself.
enum class Accessor { kProgram, kFirmware };

class Uart final : public IoDevice, public Serviced {
 public:
  Uart(Machine& m, uint16_t base, int irq, UartOptions options, Line* line);
  Uart(Machine& m, uint16_t base, int irq, UartType type, Line* line)
      : Uart(m, base, irq, UartOptions{type, Pacing::kOff, false}, line) {}

  // The polled paths of sending (MCR, MSR, LSR, THR) and the reads of IIR
  // and IER that change nothing are settled here, inline, each with one test
  // of fast_; everything else goes through the general register access.
  [[gnu::always_inline]] uint8_t In(uint16_t port) override {
    uint8_t reg = uint8_t((port - base_) & 7);
    if (reg == uart::kLsr && (fast_ & kFastLsr)) {
      lsr_polls_ = lsr_polls_ << 1 | 1;
      if (!rx_.Empty()) return uart::kLsrDataReady | uart::kLsrThre | uart::kLsrTemt;
      idle_.Hint();
      return uart::kLsrThre | uart::kLsrTemt;
    }
    if (reg == uart::kMsr && (fast_ & kFastMcrMsr)) {
      // Nothing changed and nothing to report: MSR reads as it stands.
      if ((fast_ & kFastMsr) && line_->SignalsStill(signals_)) return msr_levels_;
      return ReadMsrWith(line_->ReadSignals());
    }
    // IIR without a transmitter-empty to clear, and IER: reads that change nothing.
    if (fast_ & kFastRegs) {
      if (reg == uart::kIir) return iir_id_ != uart::kIirThre ? uint8_t(iir_id_ | iir_fifo_) : ReadIirThre();
      if (reg == uart::kIer && !(lcr_ & uart::kLcrDlab)) return ier_;
    }
    return ReadReg(reg, Accessor::kProgram);
  }
  [[gnu::always_inline]] void Out(uint16_t port, uint8_t value) override {
    uint8_t reg = uint8_t((port - base_) & 7);
    // A program writing to the UART is sending or programming the port,
    // never waiting: only reads can be polls.
    idle_.Activity();
    lsr_polls_ = 0;
    if (reg == uart::kThr && (fast_ & kFastThr) && line_->TransmitByte(value) == 1) {
      thr_ipending_ = true;
      return;
    }
    // Kit drivers write the same MCR before every byte they send: outside
    // loopback that changes neither the line nor the status nor the interrupt.
    if (reg == uart::kMcr && (fast_ & kFastMcrMsr) && value == mcr_) return;
    if (reg == uart::kIer && (fast_ & kFastIer)) return WriteIerQuiet(value);
    if (reg == uart::kThr && (fast_ & kFastThrWrite)) {
      // Quiet, unpaced, THR empty and its transmitter-empty raised: the byte
      // goes to the line, and the interrupt it ends begins again at once.
      if ((fast_ & kFastIer) && thr_ipending_ && (ier_ & uart::kIerThre) && pacing_ == Pacing::kOff && tx_.Empty()) {
        if (line_->TransmitByte(value) != 1) return ThrRefused(value);
        if (iir_id_ == uart::kIirThre && irq_line_) ReraiseIrq();
        return;
      }
      return WriteThr(value);
    }
    OutReg(reg, value);
  }

  // Register access by offset 0..7, as In/Out do it, for firmware (the
  // FOSSIL driver): traced as the port accesses it stands for.
  uint8_t Read(uint8_t reg, Accessor access);
  void Write(uint8_t reg, uint8_t value);

  void Service(int64_t now_us) override;
  int64_t Deadline() override;
  void BeforeWait() override;
  void BeforeSleep() override { line_->Flush(); }
  // Paced, while the shift register is busy: when it is done (the
  // transmitter's next moment, which Deadline includes); max otherwise.
  int64_t PacedDeadline() const {
    return tsr_busy_ ? (tsr_done_ns_ + 999) / 1000 : std::numeric_limits<int64_t>::max();
  }

  // Takes from the line what the receiver has room for, now. True when a
  // byte came. The serial firmware calls it to drain the line at its own
  // pace; Service does the same unless the receiver is held.
  bool PullFromLine();

  // The program has ended: the transmitter goes on shifting out what THR
  // or its FIFO still holds, at the line rate when paced, as the chip does
  // with nobody left to feed it, so the line gets every byte the program
  // wrote. A line that takes nothing is given up after kFinishSlackUs.
  void FinishSending();
  static constexpr int64_t kFinishSlackUs = 2000000;

  uint16_t base() const { return base_; }
  int irq() const { return irq_; }
  Line* line() const { return line_; }
  UartType type() const { return type_; }
  // The line format in force (as last given to the line).
  const LineFormat& format() const { return format_; }
  // The interrupt output after the OUT2 gate, as the PIC sees it.
  bool IrqLine() const { return irq_line_; }
  // Whether the program (or the serial firmware for it) has written a
  // register other than THR: opened or programmed the port.
  bool Programmed() const { return programmed_; }

 private:
  // The answers of In and Out that make no call on the way, for the port
  // path of Machine::In and Machine::Out (defined in pc/ports.h): each is
  // what In or Out does for register `reg`, or false with nothing changed
  // where the access needs In or Out.
  friend class Machine;
  [[gnu::always_inline]] inline bool InQuick(uint8_t reg, uint8_t& v);
  [[gnu::always_inline]] inline bool OutQuick(uint8_t reg, uint8_t value);

  uint8_t ReadReg(uint8_t reg, Accessor access);
  void WriteReg(uint8_t reg, uint8_t value);
  // The program's register write beyond the inline paths; THR here is one
  // the line did not take directly.
  void OutReg(uint8_t reg, uint8_t value);
  // A program's MSR read outside loopback, with the line's signals just read.
  uint8_t ReadMsrWith(const ModemSignals& s);
  // What the inline paths may answer without the general access, kept by
  // Refast wherever one of its inputs changes.
  static constexpr uint8_t kFastLsr = 0x01;     // transmitter empty and idle, no line errors
  static constexpr uint8_t kFastMcrMsr = 0x02;  // no loopback
  static constexpr uint8_t kFastMsr = 0x04;     // no loopback, no deltas, CTS up
  static constexpr uint8_t kFastThr = 0x08;     // THR straight to the line (see thr_direct_), nothing queued
  static constexpr uint8_t kFastRegs = 0x10;    // IIR and IER reads answered inline
  // DLAB clear, no loopback, no line errors, no timeout, nothing received,
  // no modem deltas: an IER write can raise nothing but transmitter-empty.
  static constexpr uint8_t kFastIer = 0x20;
  // DLAB clear and THR not straight to the line: a THR write is WriteThr.
  static constexpr uint8_t kFastThrWrite = 0x40;
  uint8_t fast_ = 0;
  // A program's IER write while kFastIer holds: as OutReg and WriteIer do
  // it, with every source but the transmitter's known to be quiet.
  void WriteIerQuiet(uint8_t value) {
    if (IerQuietState(value)) SetIrqLine(!irq_line_);
  }
  // WriteIerQuiet but the line: true when the interrupt output must change.
  bool IerQuietState(uint8_t value) {
    programmed_ = true;
    HoldRxFor(value);
    const uint8_t old = ier_;
    ier_ = value & 0x0F;
    const bool thre = ier_ & uart::kIerThre;
    if (thre && !(old & uart::kIerThre) && tx_.Empty()) thr_ipending_ = true;
    const uint8_t id = thre && thr_ipending_ ? uart::kIirThre : uart::kIirNone;
    iir_id_ = id;
    const bool direct = !thre && pacing_ == Pacing::kOff;
    if (direct != thr_direct_) {
      // Of the summary, only the THR route follows.
      thr_direct_ = direct;
      const bool straight = direct && tx_.Empty();
      fast_ = uint8_t((fast_ & ~(kFastThr | kFastThrWrite)) | (straight ? kFastThr : kFastThrWrite));
    }
    const bool line = id != uart::kIirNone && (mcr_ & uart::kMcrOut2);
    return line != irq_line_;
  }
  // The interrupt output changes to `line`; the PIC is told.
  void SetIrqLine(bool line);
  // The raised interrupt output falls and rises again: a fresh edge.
  void ReraiseIrq();
  // A THR write the line did not take: THR holds the byte.
  void ThrRefused(uint8_t value);
  // ReadIir with a transmitter-empty reported, off the reference: it was the
  // highest source pending, so only the modem status can come next, and
  // nothing the summary reads changes.
  uint8_t ReadIirThre() {
    thr_ipending_ = false;
    iir_id_ = (ier_ & uart::kIerModem) && msr_deltas_ ? uart::kIirModem : uart::kIirNone;
    if (iir_id_ == uart::kIirNone && irq_line_) SetIrqLine(false);
    return uint8_t(uart::kIirThre | iir_fifo_);
  }
  // Every change of the transmitter, the line errors, MCR, MSR or the THR
  // route ends in UpdateIrq or PumpTx, which call this.
  void Refast() {
    if (reference_) {
      fast_ = 0;
      return;
    }
    const bool empty = tx_.Empty();
    const bool loop = mcr_ & uart::kMcrLoop;
    fast_ =
        uint8_t((empty && !tsr_busy_ && !lsr_errors_ ? kFastLsr : 0) | (!loop ? kFastMcrMsr : 0) |
                (!loop && !msr_deltas_ && (msr_levels_ & uart::kMsrCts) ? kFastMsr : 0) |
                (thr_direct_ && empty ? kFastThr : 0) | kFastRegs |
                (!(lcr_ & uart::kLcrDlab) && !(thr_direct_ && empty) ? kFastThrWrite : 0) |
                (!loop && !(lcr_ & uart::kLcrDlab) && !lsr_errors_ && !timeout_pending_ && rx_.Empty() && !msr_deltas_
                     ? kFastIer
                     : 0));
  }
  static constexpr int kFifoSize = 16;
  using Fifo = Ring<kFifoSize>;

  Machine& m_;
  Pic& pic_;
  Idle& idle_;
  uint16_t base_;
  int irq_;
  UartType type_;
  Pacing pacing_;
  bool reference_;
  Line* line_;
  // The line's one-byte transmit and its signals: through the lent buffer
  // and the promised reads, or (reference) the plain calls.
  size_t LineTransmitByte(uint8_t b) { return reference_ ? line_->Transmit(&b, 1) : line_->TransmitByte(b); }
  ModemSignals LineReadSignals() { return reference_ ? line_->Signals() : line_->ReadSignals(); }

  // Registers as the program sees them.
  uint8_t ier_ = 0;
  uint8_t lcr_ = 0x03;                           // 8N1
  uint8_t mcr_ = uart::kMcrDtr | uart::kMcrRts;  // as the BBS hands the line over
  uint8_t scr_ = 0;
  uint16_t divisor_ = 12;            // 9600 bps
  uint8_t lsr_errors_ = 0;           // OE/PE/FE/BI since the last LSR read
  uint8_t msr_levels_ = 0;           // MSR bits 4-7
  uint8_t msr_deltas_ = 0;           // MSR bits 0-3, cleared by a read
  uint8_t iir_id_ = uart::kIirNone;  // IIR bits 0-3, kept by UpdateIrq
  uint8_t iir_fifo_ = 0;             // IIR bits 6-7

  // Hidden state.
  bool fifo_enabled_ = false;     // FCR bit 0 (16550/16550A)
  int rx_capacity_ = 1;           // 16 with a working FIFO enabled
  int trigger_ = 1;               // FIFO receive trigger level
  bool thr_ipending_ = false;     // transmitter-empty interrupt raised
  bool timeout_pending_ = false;  // FIFO character timeout raised
  bool irq_line_ = false;
  bool programmed_ = false;

  Fifo rx_;
  uint8_t rbr_last_ = 0;           // what RBR reads when empty
  bool rx_activity_ = false;       // receiver touched since the last service
  int64_t rx_quiet_since_us_ = 0;  // start of the current receive silence

  Fifo tx_;
  bool line_blocked_ = false;  // the line refused output; CTS reads low
  bool tsr_busy_ = false;      // paced: a byte is being shifted out
  int64_t tsr_done_ns_ = 0;
  int64_t char_ns_ = 0;  // one character time at the current format

  ModemSignals signals_;
  bool sent_dtr_ = true, sent_rts_ = true;  // what the line was last told
  bool want_receive_ = true;
  // Held from a program's IER write without the receive interrupt until one
  // with it, a poll of LSR followed by a host wait, or the serial firmware
  // taking the receiver: the caller's bytes stay in the line meanwhile.
  bool rx_held_ = false;
  bool rx_starting_ = false;  // released by the program; takes from the line after one service
  // Held by an IER write from a receiver that was taking, with no service
  // since: rx_edge_ier_ is the IER the write replaced. Set back to it, IER
  // was switched off and on for a fresh interrupt edge (an interrupt
  // routine's end); no byte can have come in between, so the receiver takes
  // as if it had never been held.
  bool rx_edge_ = false;
  uint8_t rx_edge_ier_ = 0;
  // The receiver's hold for a program's IER write of `value` (before ier_
  // takes it).
  void HoldRxFor(uint8_t value) {
    const bool held = !(value & uart::kIerRxData);
    if (held && !rx_held_) {
      rx_edge_ = true;
      rx_edge_ier_ = ier_;
    } else if (!held && rx_held_ && rx_edge_ && (value & 0x0F) == rx_edge_ier_) {
      rx_edge_ = false;
      rx_held_ = false;
      return;
    }
    rx_starting_ = rx_held_ && !held;
    rx_held_ = held;
  }
  // LSR reads by the program since its last write here, one bit each from
  // the bottom (bit 1 set: two or more). Not a character type, so its stores
  // leave the compiler the rest of the state in registers.
  uint32_t lsr_polls_ = 0;
  bool TakeFromLine();
  LineFormat format_;  // what the line was last told; bps 0 before the first

  bool Loopback() const { return mcr_ & uart::kMcrLoop; }
  bool FifoActive() const { return rx_capacity_ > 1; }
  bool RxFull() const { return int(rx_.Size()) >= rx_capacity_; }
  uint8_t Lsr() const;
  uint8_t ReadLsr(Accessor access);
  uint8_t ReadMsr(Accessor access);
  uint8_t ReadRbr();
  uint8_t ReadIir();
  void WriteThr(uint8_t value);
  void QueueThr(uint8_t value);
  // THR writes go straight to the line without interrupt bookkeeping: DLAB
  // clear, THR interrupt off, unpaced, no loopback. Kept by UpdateIrq.
  bool thr_direct_ = false;
  void WriteIer(uint8_t value);
  void WriteFcr(uint8_t value);
  void WriteLcr(uint8_t value);
  void WriteMcr(uint8_t value);

  void ReceiveByte(uint8_t value);
  void ClearRx();
  void ClearTx();
  // Moves waiting output on: to the line, or to the own receiver in loopback.
  void PumpTx(int64_t now_us);
  void AdvancePacing(int64_t now_ns);
  bool SendFront();
  void TxEmptied();
  void SetBlocked(bool blocked);
  void RefreshSignals();
  void UpdateModem();
  void SyncControl();
  void SyncFormat();
  int64_t RxTimeoutUs() const { return 4 * char_ns_ / 1000; }
  // The one place that decides IIR and the interrupt line; called after every
  // change of an interrupt source.
  void UpdateIrq();
};

}  // namespace pc
