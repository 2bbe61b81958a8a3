// Door kit B's serial layer receiving: random line bytes into an open port
// (COM1 on the model PC) through the interrupt handler, with software and
// hardware flow control, small buffers that overflow, reads, peeks and
// flushes in between.
//
// Input: four bytes of set-up, then steps. Set-up: byte 0 bits 0-1 the UART
// (8250B, 16450, 16550, 16550A), bit 2 send XOFF/XON for the input buffer,
// bit 3 obey XOFF/XON from the caller, bit 4 hardware flow control on DTR
// and RTS, bit 5 plain error numbers; byte 1 the input buffer's size
// (10..265); bytes 2 and 3 the flow-control high and low marks. Each step is
// one byte: bits 0-5 how many of the bytes that follow the caller sends,
// bits 6-7 what the program then does: let time pass, read a few bytes,
// read all, or peek and flush the input.
// Checked: no crash; the ring stays consistent; what is read is what was
// sent (less the flow characters the port obeys), in order, with bytes
// missing only after an overflow; with no overflow every byte arrives in the
// end; the port sends XOFF and XON only in turn (while it does not obey the
// caller's); DTR and RTS are down exactly while the input is held, and up
// in the end.
#include <cstdint>
#include <string>

#include "fuzz/kit_harness.h"
#include "tests/kit_b/serial_fixture.h"

namespace {

constexpr const char* kTarget = "qz_serial";
constexpr pc::UartType kTypes[] = {pc::UartType::k8250B, pc::UartType::k16450, pc::UartType::k16550,
                                   pc::UartType::k16550A};

class Receiver : public serial_test::SerialTest {
 public:
  Receiver(uint8_t setup, uint16_t in_size, uint8_t high_byte, uint8_t low_byte)
      : SerialTest({1}, 512 * 1024, kTypes[setup & 3]),
        send_flow_(setup & 4),
        obey_flow_(setup & 8),
        hw_flow_(setup & 16) {
    using namespace kit_b;
    s_.Init();
    PortOpen(s_, h_, 0, in_size, 100);
    if (!h_ || s_.PortError != kPortOk) fuzz::Fail(kTarget, "the port does not open");
    h_->PlainErrors = (setup & 32) ? 1 : 0;
    const uint16_t high = uint16_t(10 + high_byte % (in_size - 9));
    const uint16_t low = uint16_t(10 + low_byte % (high - 9));
    PortSetModemControl(s_, h_, true, true);
    if (send_flow_ || obey_flow_)
      PortSetSwFlow(s_, h_, true, high, low, uint8_t((send_flow_ ? 1 : 0) | (obey_flow_ ? 2 : 0)));
    if (hw_flow_) PortSetHwFlow(s_, h_, true, high, low, 0x03);
    if (s_.PortError != kPortOk) fuzz::Fail(kTarget, "flow control does not set up");
  }
  ~Receiver() { kit_b::PortClose(s_, h_); }

  void Send(std::string_view bytes) {
    line().Send(bytes);
    for (char c : bytes)
      if (!obey_flow_ || (uint8_t(c) != kit_b::DefaultXon && uint8_t(c) != kit_b::DefaultXoff)) expected_ += c;
  }

  void Wait() {
    Pass(2);
    Check();
  }

  // Reads up to `n` bytes; false when none was waiting.
  bool Read(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (!kit_b::PortCharReady(s_, h_)) return i > 0;
      uint8_t c = 0;
      kit_b::PortGetChar(s_, h_, c);
      if (s_.PortError % kit_b::kReported == kit_b::kPortBufferFull) lost_ = true;
      Take(c);
      Check();
    }
    return true;
  }

  void PeekAndFlush(uint16_t n) {
    uint8_t c = 0;
    const uint16_t waiting = h_->InCount;
    kit_b::PortPeekChar(s_, h_, c, n);
    if (!lost_ && n <= waiting && (next_ + n - 1 >= expected_.size() || char(c) != expected_[next_ + n - 1]))
      fuzz::Fail(kTarget, "a peek shows another byte than the one sent");
    kit_b::PortFlush(s_, h_, true, false);
    // The bytes flushed were the next ones sent, unless some were lost.
    if (!lost_) next_ += waiting;
    Check();
  }

  // Lets the rest arrive and reads it; everything sent has been read unless
  // something overflowed.
  void Finish() {
    for (int round = 0; round < 1000 && (line().Pending() > 0 || h_->InCount > 0); ++round) {
      Wait();
      Read(h_->InSize);
    }
    Wait();
    if (line().Pending() > 0 || h_->InCount > 0) fuzz::Fail(kTarget, "the input does not drain");
    if (!lost_ && next_ != expected_.size()) fuzz::Fail(kTarget, "bytes sent never arrive, with no overflow");
    if (h_->XoffSent || h_->HwDropped) fuzz::Fail(kTarget, "the input stays held with the buffer empty");
  }

 private:
  void Take(uint8_t c) {
    if (!lost_) {
      if (next_ >= expected_.size() || expected_[next_] != char(c))
        fuzz::Fail(kTarget, "a byte read is not the next one sent, with no overflow");
      ++next_;
      return;
    }
    while (next_ < expected_.size() && expected_[next_] != char(c)) ++next_;
    if (next_ == expected_.size()) fuzz::Fail(kTarget, "a byte read was never sent, or comes out of order");
    ++next_;
  }

  void Check() {
    const kit_b::PortRec& p = *h_;
    if (p.Overflows > 0) lost_ = true;
    if (p.InCount > p.InSize) fuzz::Fail(kTarget, "more bytes waiting than the buffer holds");
    if (p.InHead < p.InBuf || p.InHead >= p.InEnd || p.InTail < p.InBuf || p.InTail >= p.InEnd)
      fuzz::Fail(kTarget, "a ring pointer is outside the buffer");
    if (size_t(p.InEnd - p.InBuf) != p.InSize) fuzz::Fail(kTarget, "the ring is not the buffer's size");
    if ((p.InHead - p.InTail + p.InSize) % p.InSize != p.InCount % p.InSize)
      fuzz::Fail(kTarget, "the ring's pointers disagree with its count");
    // The flow characters the port sent, in turn, XOFF first. An XON that a
    // flush queues waits behind the caller's XOFF while the port obeys it,
    // and the next XOFF goes out before it; so only without obeying.
    if (!obey_flow_) {
      const std::string& out = line().Output();
      for (size_t i = 0; i < out.size(); ++i) {
        if (uint8_t(out[i]) != (i % 2 ? kit_b::DefaultXon : kit_b::DefaultXoff))
          fuzz::Fail(kTarget, "the port sends other than XOFF and XON in turn");
      }
      if ((out.size() + p.OutCount) % 2 != (p.XoffSent ? 1u : 0u))
        fuzz::Fail(kTarget, "XOFF sent, and the port does not know it");
    }
    if (hw_flow_ && (line().Dtr() == bool(p.HwDropped) || line().Rts() == bool(p.HwDropped)))
      fuzz::Fail(kTarget, "DTR and RTS do not show whether the input is held");
  }

  bool send_flow_, obey_flow_, hw_flow_;
  kit_b::PortHandle h_ = nullptr;
  std::string expected_;
  size_t next_ = 0;
  bool lost_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  Receiver port(data[0], uint16_t(10 + data[1]), data[2], data[3]);
  const std::string_view steps(reinterpret_cast<const char*>(data + 4), size - 4);
  for (size_t i = 0; i < steps.size();) {
    const uint8_t step = uint8_t(steps[i++]);
    const std::string_view bytes = steps.substr(i, step & 63);
    i += bytes.size();
    port.Send(bytes);
    port.Wait();
    switch (step >> 6) {
      case 1: port.Read(1 + (step & 7)); break;
      case 2: port.Read(size_t(-1)); break;
      case 3: port.PeekAndFlush(uint16_t(1 + (step & 7))); break;
      default: break;
    }
  }
  port.Finish();
  return 0;
}
