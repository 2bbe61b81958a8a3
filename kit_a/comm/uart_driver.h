// The UART driver: programs an 8250-family UART directly, receives through
// its own interrupt handler into a fixed ring, and sends by polling, one
// character at a time, with XON/XOFF and CTS flow control.
#pragma once
#include <cstdint>
#include <string_view>

#include "kit_a/comm/com_driver.h"
#include "kit_a/comm/com_settings.h"
#include "pc/cpu.h"
#include "pc/ring.h"

namespace pc {
class Machine;
}

namespace kit_a {

class UartDriver : public ComDriver {
 public:
  // The ring holds at most kRingLimit characters.
  static constexpr uint16_t kRingLimit = 8192;
  // How often UartCarrier reads the modem status before it gives up.
  static constexpr int kCarrierReads = 1000;
  static constexpr int kHangupDelayMs = 1000;
  static constexpr int kHangupMinMs = 100;
  static constexpr int kHangupStepMs = 10;

  UartDriver(pc::Machine& m, const ComSettings& settings);
  ~UartDriver() override;
  UartDriver(const UartDriver&) = delete;
  UartDriver& operator=(const UartDriver&) = delete;

  void Reset();
  // Programs the UART from the settings and installs the handler. Settings
  // that name no usable port leave it closed without touching any port; a
  // base address with no UART behind it leaves it closed as well.
  void UartOpen();
  void UartClose();
  uint8_t UartReadChar();
  void UartSendChar(uint8_t ch);
  bool UartCarrier();
  void UartHangup();
  void UartPurgeInput();
  void UartIsr();

  bool IsOpen() const { return open_; }
  uint16_t Buffered() const { return uint16_t(ring_.Size()); }
  bool Paused() const { return paused_; }
  uint16_t Base() const { return base_; }
  int Irq() const { return irq_; }
  uint8_t VectorNumber() const { return vector_; }

  // ComDriver
  void CheckDriver() override {}
  void Open() override { UartOpen(); }
  bool CharReady() override;
  uint8_t ReadChar() override { return UartReadChar(); }
  bool Carrier() override { return UartCarrier(); }
  bool Ring() override;
  void SendChar(uint8_t ch) override { UartSendChar(ch); }
  void SendText(std::string_view text) override;
  void SendLineEnd() override;
  void Flush() override { UartPurgeInput(); }
  void Close() override { UartClose(); }
  void Hangup() override { UartHangup(); }

 private:
  // Takes one byte from the receive register into the ring (the body of the
  // handler, without its entry and exit).
  void Receive();
  // UartSendChar's body, inlined into the text loop as well; `m` and `base`
  // are m_ and base_.
  [[gnu::always_inline]] inline void SendOne(pc::Machine& m, uint16_t base, uint8_t ch);
  // The interrupt controller side of the IRQ in use: a line above 7 sits on
  // the slave controller, which reaches the CPU through the master's IRQ 2.
  void UnmaskIrq();
  void RestoreMasks();
  void EndOfInterrupt();

  pc::Machine& m_;
  const ComSettings& settings_;
  pc::Vector isr_;

  bool open_ = false;
  uint16_t base_ = 0;
  int irq_ = 0;
  uint8_t vector_ = 0;
  uint8_t saved_lcr_ = 0, saved_ier_ = 0;
  uint8_t saved_master_mask_ = 0, saved_slave_mask_ = 0;
  pc::Vector saved_vector_;

  pc::Ring<kRingLimit> ring_;
  bool paused_ = false;
  bool wait_for_cts_ = true;
};

// A number text as the configuration holds it: leading blanks, an optional
// sign, decimal digits or hexadecimal after "$". 0 when it is not a number
// or does not fit 16 bits.
uint16_t NumberText(std::string_view text);

}  // namespace kit_a
