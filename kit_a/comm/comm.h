// Door kit A's line to the caller: the Com operations the rest of the kit
// calls, over a FOSSIL driver or the kit's own UART driver as the node is
// configured. With BAUD 0 (local logon) or an unknown COMMTYPE every
// operation returns at once and no port or driver is touched.
#pragma once
#include <cstdint>
#include <string_view>

#include "kit_a/comm/com_settings.h"
#include "kit_a/comm/fossil_driver.h"
#include "kit_a/comm/uart_driver.h"

namespace pc {
class Machine;
}

namespace kit_a {

class Comm {
 public:
  explicit Comm(pc::Machine& m);
  Comm(const Comm&) = delete;
  Comm& operator=(const Comm&) = delete;

  // Takes the node's line settings and chooses the driver they name.
  void Configure(const ComSettings& s);
  const ComSettings& Settings() const { return settings_; }

  // Program start: the UART driver's state to closed and empty.
  void UartReset() { uart_.Reset(); }

  // FOSSIL: initialises the driver; a missing one clears the local screen,
  // shows why and ends the program with exit code 1.
  void ComCheckDriver();
  void ComOpen();
  bool ComCharReady();
  // Only after ComCharReady said yes; the FOSSIL path waits for a character.
  uint8_t ComReadChar();
  bool ComCarrier();
  bool ComRing();
  void ComSend(std::string_view text);
  // The text and a line end: LF CR through the UART, CR LF through FOSSIL.
  void ComSendLn(std::string_view text);
  // FOSSIL: waits until all output is sent; UART: drops unread input.
  void ComFlush();
  // UART: gives the port back as found; FOSSIL: leaves it to the BBS.
  void ComClose();
  void ComHangup();

  bool UartIsOpen() const { return uart_.IsOpen(); }

  // The drivers' own operations, for tests and the close paths.
  void UartOpen() { uart_.UartOpen(); }
  void UartClose() { uart_.UartClose(); }
  uint8_t UartReadChar() { return uart_.UartReadChar(); }
  void UartSendChar(uint8_t ch) { uart_.UartSendChar(ch); }
  bool UartCarrier() { return uart_.UartCarrier(); }
  void UartHangup() { uart_.UartHangup(); }
  void UartPurgeInput() { uart_.UartPurgeInput(); }
  void UartIsr() { uart_.UartIsr(); }
  bool FossilHangup() { return fossil_.FossilHangup(); }
  const UartDriver& Uart() const { return uart_; }

 private:
  ComSettings settings_;
  UartDriver uart_;
  FossilDriver fossil_;
  ComDriver* driver_ = nullptr;  // null: no communications
};

}  // namespace kit_a
