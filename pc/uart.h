// An 8250-family UART on the I/O bus, in the personality chosen by the host:
// 8250B, 8250A/16450, 16550 (FIFO that does not work) or 16550A. Its far side
// is a Line; its interrupt goes to the PIC through OUT2.
#pragma once
#include <cstdint>

#include "pc/io_bus.h"
#include "pc/line.h"
#include "pc/service.h"

namespace pc {

class Machine;

enum class UartType { k8250B, k16450, k16550, k16550A };

class Uart : public IoDevice, public Serviced {
 public:
  Uart(Machine& m, uint16_t base, int irq, UartType type, Line* line);

  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

  void Service(int64_t now_us) override;
  int64_t Deadline() override;
  void BeforeWait() override;

  uint16_t base() const { return base_; }
  int irq() const { return irq_; }
  Line* line() const { return line_; }

 private:
  Machine& m_;
  uint16_t base_;
  int irq_;
  UartType type_;
  Line* line_;
};

}  // namespace pc
