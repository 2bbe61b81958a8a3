#include "kit_a/comm/uart_driver.h"

#include <cctype>

#include "common/ascii.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/pic_regs.h"
#include "pc/ports.h"
#include "pc/uart_regs.h"

namespace kit_a {

namespace {

// The 8250's registers and bits, the 8259 pair's ports.
using namespace pc::uart;
using pc::pic::kCascadeIrq, pc::pic::kMasterCommand, pc::pic::kMasterData, pc::pic::kNonSpecificEoi,
    pc::pic::kSlaveCommand, pc::pic::kSlaveData;

// Line control: the word lengths and even parity as this driver sets them.
constexpr uint8_t kLcrWord7 = 0x02;
constexpr uint8_t kLcrWord8 = 0x03;
constexpr uint8_t kLcrEvenParity = kLcrParity | kLcrEven;

using common::ascii::kCr, common::ascii::kLf, common::ascii::kXoff, common::ascii::kXon;

uint8_t LineControl(const ComSettings& s) {
  uint8_t lcr = 0;
  if (s.PARITY == 'E') {
    lcr = kLcrEvenParity;
  } else if (s.PARITY == 'O') {
    lcr = kLcrParity;
  }
  if (s.STOPBITS == 2) lcr |= kLcrStop2;
  lcr |= s.DATABITS == 7 ? kLcrWord7 : kLcrWord8;
  return lcr;
}

// 115200 / BAUD. A rate above 115200 would give divisor 0, which the UART
// takes as 65536 (under 2 bit/s); such rates, and negative ones, run at the
// fastest rate instead.
uint16_t Divisor(int32_t baud) {
  int32_t d = int32_t(kClockBps) / baud;
  return d >= 1 && d <= 0xFFFF ? uint16_t(d) : uint16_t(1);
}

}  // namespace

uint16_t NumberText(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int base = 10;
  if (i < text.size() && text[i] == '$') {
    base = 16;
    ++i;
  }
  if (i == text.size()) return 0;
  uint32_t value = 0;
  for (; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t digit;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(c)) {
      digit = uint32_t(common::ascii::ToUpper(char(c)) - 'A' + 10);
    } else {
      return 0;
    }
    value = value * uint32_t(base) + digit;
    if (value > 0xFFFF) return 0;
  }
  return negative ? uint16_t(-value) : uint16_t(value);
}

UartDriver::UartDriver(pc::Machine& m, const ComSettings& settings)
    : m_(m), settings_(settings), isr_(pc::MakeVector([this](pc::Regs&) { UartIsr(); })) {}

UartDriver::~UartDriver() {
  // Never leave the vector pointing at a handler that no longer exists.
  if (open_) m_.cpu().SetVector(vector_, saved_vector_);
}

void UartDriver::Reset() {
  open_ = false;
  ring_.Clear();
  paused_ = false;
  wait_for_cts_ = true;
}

void UartDriver::UartOpen() {
  if (open_) UartClose();

  uint16_t base = 0;
  int irq = 0;
  uint32_t vector = 0;
  if (settings_.COMIRQ != 0) {
    irq = settings_.COMIRQ;
    base = NumberText(settings_.COMBASE);
    vector = NumberText(settings_.COMVECTOR);
  } else if (settings_.COMPORT >= 1 && settings_.COMPORT <= pc::kComPorts.size()) {
    const pc::ComPort& port = pc::kComPorts[settings_.COMPORT - 1];
    base = port.base;
    irq = port.irq;
    vector = uint32_t(irq + 8);
  }
  // No port table entry, or an override that is no address, IRQ or vector.
  if (base == 0 || irq > 15 || vector == 0 || vector > 0xFF) return;
  base_ = base;
  irq_ = irq;
  vector_ = uint8_t(vector);

  pc::Cpu& cpu = m_.cpu();
  saved_lcr_ = m_.In(base_ + kLcr);
  uint8_t lcr = LineControl(settings_);
  m_.Out(base_ + kLcr, lcr);
  // An empty bus reads FFh: with no UART at the base the port stays closed,
  // so the door sees no carrier instead of a caller who never answers.
  if (m_.In(base_ + kLcr) != lcr) return;

  saved_vector_ = cpu.GetVector(vector_);
  cpu.SetVector(vector_, isr_);

  cpu.Cli();
  m_.Out(base_ + kLcr, m_.In(base_ + kLcr) & uint8_t(~kLcrDlab));
  m_.In(base_ + kLsr);
  m_.In(base_ + kRbr);
  UnmaskIrq();
  saved_ier_ = m_.In(base_ + kIer);
  m_.Out(base_ + kIer, kIerRxData);
  m_.Out(base_ + kMcr, m_.In(base_ + kMcr) | kMcrOut2);
  cpu.Sti();

  uint16_t divisor = Divisor(settings_.BAUD);
  lcr = m_.In(base_ + kLcr) | kLcrDlab;
  m_.Out(base_ + kLcr, lcr);
  m_.Out(base_ + kDll, uint8_t(divisor));
  m_.Out(base_ + kDlm, uint8_t(divisor >> 8));
  m_.Out(base_ + kLcr, lcr & uint8_t(~kLcrDlab));

  open_ = true;
}

void UartDriver::UartClose() {
  if (!open_) return;
  pc::Cpu& cpu = m_.cpu();
  cpu.Cli();
  m_.Out(base_ + kIer, saved_ier_);
  m_.Out(base_ + kLcr, saved_lcr_);
  RestoreMasks();
  cpu.Sti();
  cpu.SetVector(vector_, saved_vector_);
  saved_vector_.reset();
  open_ = false;
}

void UartDriver::UnmaskIrq() {
  saved_master_mask_ = m_.In(kMasterData);
  if (irq_ < 8) {
    m_.Out(kMasterData, saved_master_mask_ & uint8_t(~(1u << irq_)));
    return;
  }
  saved_slave_mask_ = m_.In(kSlaveData);
  m_.Out(kSlaveData, saved_slave_mask_ & uint8_t(~(1u << (irq_ - 8))));
  m_.Out(kMasterData, saved_master_mask_ & uint8_t(~(1u << kCascadeIrq)));
}

void UartDriver::RestoreMasks() {
  if (irq_ >= 8) m_.Out(kSlaveData, saved_slave_mask_);
  m_.Out(kMasterData, saved_master_mask_);
}

void UartDriver::EndOfInterrupt() {
  if (irq_ >= 8) m_.Out(kSlaveCommand, kNonSpecificEoi);
  m_.Out(kMasterCommand, kNonSpecificEoi);
}

void UartDriver::Receive() {
  uint8_t b = m_.In(base_ + kRbr);
  if (b == kXoff) {
    paused_ = true;
    return;
  }
  paused_ = false;
  if (b == kXon) return;
  ring_.Push(b);
}

void UartDriver::UartIsr() {
  // Other devices are served while the handler runs; the controller keeps
  // this IRQ out until the end-of-interrupt.
  m_.cpu().Sti();
  // A full ring leaves the character in the UART.
  if (!ring_.Full()) Receive();
  m_.cpu().Cli();
  EndOfInterrupt();
}

bool UartDriver::CharReady() {
  if (!ring_.Empty()) return true;
  m_.idle().Hint();
  return false;
}

uint8_t UartDriver::UartReadChar() {
  if (ring_.Empty()) return 0;
  bool was_full = ring_.Full();
  uint8_t ch = ring_.Pop();
  if (was_full && open_) {
    // The handler left a character in the UART when the ring was full, and
    // the interrupt line stays raised while it sits there: no new edge will
    // call the handler again. Take it now so that receiving goes on.
    pc::Cpu& cpu = m_.cpu();
    bool enabled = cpu.InterruptsEnabled();
    cpu.Cli();
    if (m_.In(base_ + kLsr) & kLsrDataReady) Receive();
    cpu.RestoreInterrupts(enabled);
  }
  return ch;
}

inline void UartDriver::SendOne(pc::Machine& m, uint16_t base, uint8_t ch) {
  m.Out(base + kMcr, kMcrDtr | kMcrRts | kMcrOut2);
  // The line reads CTS and an empty transmitter once the caller is gone, so
  // these waits end with the carrier; each empty pass lets the machine idle.
  if (wait_for_cts_) {
    while (!(m.In(base + kMsr) & kMsrCts)) m.idle().Hint();
  }
  while (!(m.In(base + kLsr) & kLsrThre)) m.idle().Hint();
  while (paused_ && UartCarrier()) m.idle().Hint();
  pc::Cpu& cpu = m.cpu();
  bool enabled = cpu.InterruptsEnabled();
  cpu.Cli();
  m.Out(base + kThr, ch);
  cpu.RestoreInterrupts(enabled);
}

void UartDriver::UartSendChar(uint8_t ch) {
  if (open_) SendOne(m_, base_, ch);
}

void UartDriver::SendText(std::string_view text) {
  // The machine and the base in locals: the model's stores on the way could
  // alias the members, which the compiler would then load again at every
  // access. Only opening the port sets the base.
  pc::Machine& m = m_;
  const uint16_t base = base_;
  for (char c : text) {
    if (open_) SendOne(m, base, uint8_t(c));
  }
}

void UartDriver::SendLineEnd() {
  UartSendChar(kLf);
  UartSendChar(kCr);
}

bool UartDriver::UartCarrier() {
  if (!open_) return false;
  for (int i = 0; i < kCarrierReads; ++i) {
    if (m_.In(base_ + kMsr) & kMsrDcd) return true;
  }
  return false;
}

bool UartDriver::Ring() { return open_ && (m_.In(base_ + kMsr) & kMsrRi); }

void UartDriver::UartHangup() {
  if (!open_) return;
  m_.Out(base_ + kMcr, 0);
  // DTR stays low for the hang-up time, or until the modem has dropped the
  // carrier (but at least the minimum), so a caller who is already gone does
  // not keep the node busy for a second.
  m_.crt().Delay(kHangupMinMs);
  for (int waited = kHangupMinMs; waited < kHangupDelayMs && (m_.In(base_ + kMsr) & kMsrDcd); waited += kHangupStepMs)
    m_.crt().Delay(kHangupStepMs);
  // OUT2 stays low until the next UartSendChar.
  m_.Out(base_ + kMcr, kMcrDtr | kMcrRts);
}

void UartDriver::UartPurgeInput() {
  while (!ring_.Empty()) UartReadChar();
}

}  // namespace kit_a
