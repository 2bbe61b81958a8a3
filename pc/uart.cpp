// Placeholder until the UART model lands.
#include "pc/uart.h"

#include "pc/machine.h"

namespace pc {

Uart::Uart(Machine& m, uint16_t base, int irq, UartType type, Line* line)
    : m_(m), base_(base), irq_(irq), type_(type), line_(line) {}
uint8_t Uart::In(uint16_t) { return 0xFF; }
void Uart::Out(uint16_t, uint8_t) {}
void Uart::Service(int64_t) {}
int64_t Uart::Deadline() { return Serviced::Deadline(); }
void Uart::BeforeWait() {}

}  // namespace pc
