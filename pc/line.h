// The far side of a COM port, as the UART model sees it. Implemented by host/
// (telnet socket, inherited socket, stdio, tty, pty, none) and by the test
// rig. Nothing here blocks.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

namespace pc {

enum class Parity { kNone, kOdd, kEven, kMark, kSpace };

struct ModemSignals {
  bool dcd = false;  // a caller is connected
  bool cts = false;  // the line can take output
  bool dsr = false;
  bool ri = false;  // ringing
};

// The four signals compared as one word.
inline bool SameSignals(const ModemSignals& a, const ModemSignals& b) {
  static_assert(sizeof(ModemSignals) == sizeof(uint32_t));
  return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

struct LineFormat {
  uint32_t bps = 0;  // 0 = not set (divisor 0)
  int data_bits = 8;
  Parity parity = Parity::kNone;
  int stop_bits = 1;
};

class Line {
 public:
  virtual ~Line() = default;
  // Up to `max` bytes the caller sent; 0 when none is waiting.
  virtual size_t Receive(uint8_t* buf, size_t max) = 0;
  // Queues bytes for the caller; returns how many were taken (fewer when the
  // output buffer is full; all of them, discarded, when no caller is there).
  virtual size_t Transmit(const uint8_t* buf, size_t n) = 0;
  // Room for at least one more byte of output.
  virtual bool CanTransmit() = 0;
  // Pushes queued output to the host without blocking.
  virtual void Flush() = 0;
  virtual ModemSignals Signals() = 0;
  // DTR low hangs up; RTS is passed on where the transport has it.
  virtual void SetControl(bool dtr, bool rts) = 0;
  virtual void SetFormat(const LineFormat&) {}
  // A hint from the receiver: it has room (true) or is full (false). Lines
  // read from the host only while it has room, so a flood waits in the host.
  virtual void WantReceive(bool) {}

  // Transmit of one byte. A line may let it store straight into its output
  // buffer while room it has granted lasts, without the call.
  size_t TransmitByte(uint8_t b) {
    if (tx_end_ < tx_limit_) [[likely]] {
      tx_buf_[tx_end_++] = char8_t(b);
      return 1;
    }
    return Transmit(&b, 1);
  }
  // True, and one promised read used, when the line has promised that its
  // next Signals() would give `last` again and do nothing else.
  bool SignalsStill(const ModemSignals& last) {
    if (signal_reads_ > 0 && SameSignals(signal_snapshot_, last)) [[likely]] {
      --signal_reads_;
      return true;
    }
    return false;
  }
  // Signals(), answered from the line's last answer while it has promised
  // that its next calls would give the same and do nothing else.
  ModemSignals ReadSignals() {
    if (signal_reads_ > 0) [[likely]] {
      --signal_reads_;
      return signal_snapshot_;
    }
    return Signals();
  }

 protected:
  // Set by the line: TransmitByte stores at tx_buf_[tx_end_] while tx_end_ <
  // tx_limit_, whatever the byte (a line that escapes bytes does it when it
  // takes the stored bytes over).
  // The buffer holds char8_t so that the store aliases nothing else: the
  // UART's state stays in registers across a send.
  char8_t* tx_buf_ = nullptr;
  size_t tx_end_ = 0;
  size_t tx_limit_ = 0;
  // ReadSignals answers this many reads with signal_snapshot_.
  uint32_t signal_reads_ = 0;
  ModemSignals signal_snapshot_;
};

}  // namespace pc
