// Serial services at int 14h. Without the FOSSIL option the vector holds a
// plain BIOS serial service (function 04h is unknown to it, so AX is never
// 1954h); with it, a resident FOSSIL driver over the same COM ports.
//
// Both are firmware of the model PC: they drive the UARTs through their
// registers (Accessor::kFirmware) and wait on the host with Machine::WaitEvent,
// never by spinning.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/cpu.h"
#include "pc/ring.h"
#include "pc/service.h"

namespace pc {

class Machine;
class Uart;

// The IBM BIOS serial service: 00h initialise, 01h send, 02h receive, 03h
// status, for COM1-COM4 at the base addresses in 0040:0000. It also does
// what the power-on self test does for the serial ports: the base addresses,
// the timeouts at 0040:007C and the port count in the equipment word.
class BiosSerial {
 public:
  explicit BiosSerial(Machine& m);
  void Int14(Regs& r);

 private:
  Machine& m_;
  Uart* PortAt(uint16_t dx);
  // Waits until all `mask` bits of register `reg` are set or the port's BIOS
  // timeout passes; `last` gets the last value read.
  bool WaitFor(Uart& u, uint16_t dx, uint8_t reg, uint8_t mask, uint8_t& last);
};

// The FOSSIL driver, revision 5: its own receive and transmit buffers per
// port, filled and emptied from the UART at service points and at each call.
class Fossil : public Serviced {
 public:
  static constexpr uint16_t kSignature = 0x1954;
  static constexpr uint8_t kRevision = 5;
  static constexpr uint8_t kHighestFunction = 0x1B;
  static constexpr size_t kBufferBytes = 4096;  // each of receive and transmit
  // 0Fh flow control bits.
  static constexpr uint8_t kFlowXonXoffTx = 0x01;  // obey XOFF/XON from the far side
  static constexpr uint8_t kFlowCts = 0x02;        // send only while CTS is high
  static constexpr uint8_t kFlowXonXoffRx = 0x08;  // accepted; the buffer never overflows
  // Where the driver's identification text lives in the model's ROM.
  static constexpr uint16_t kIdSeg = 0xF000, kIdOff = 0xE100;

  explicit Fossil(Machine& m);
  void Int14(Regs& r);

  void Service(int64_t now_us) override;

 private:
  using Buffer = Ring<kBufferBytes>;
  struct Port {
    Uart* uart = nullptr;
    bool active = false;  // 04h seen (or any other call), until 05h
    Buffer rx, tx;
    uint8_t flow = 0;
    bool remote_xoff = false;
    bool overrun = false;
  };

  Machine& m_;
  Vector previous_;
  std::array<Port, 8> ports_;

  void Chain(Regs& r);
  Port* PortAt(uint16_t dx);
  void Activate(Port& p);
  void SetLine(Port& p, uint8_t code);
  uint16_t Status(Port& p);
  bool Carrier(Port& p);
  // Moves received bytes from the UART (and the line behind it) into the buffer.
  void Drain(Port& p);
  // Moves buffered output into the UART while it takes it.
  void Kick(Port& p);
  void Wait();
  void ReceiveWait(Port& p, Regs& r);
  void TransmitWait(Port& p, Regs& r);
  void FlushOutput(Port& p);
  void ReadBlock(Port& p, Regs& r);
  void WriteBlock(Port& p, Regs& r);
  void Info(Port& p, Regs& r);
};

}  // namespace pc
