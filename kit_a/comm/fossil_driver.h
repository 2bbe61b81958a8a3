// The FOSSIL driver path: every operation is one interrupt 14h call for the
// port; the resident driver does the buffering and the waiting.
#pragma once
#include <cstdint>
#include <string_view>

#include "kit_a/comm/com_driver.h"
#include "kit_a/comm/com_settings.h"

namespace pc {
class Machine;
struct Regs;
}  // namespace pc

namespace kit_a {

// AL of the FOSSIL initialise call (function 00h) for the settings.
uint8_t FossilLineCode(const ComSettings& s);

class FossilDriver : public ComDriver {
 public:
  static constexpr int kDtrDropMs = 600;
  static constexpr int kModemWaitMs = 3000;
  static constexpr int kHangupTries = 3;

  FossilDriver(pc::Machine& m, const ComSettings& settings) : m_(m), settings_(settings) {}

  // Lowers DTR, then asks the modem to hang up while the carrier stays.
  // True when the carrier is gone.
  bool FossilHangup();

  // ComDriver
  void CheckDriver() override;
  void Open() override;
  bool CharReady() override;
  uint8_t ReadChar() override;
  bool Carrier() override;
  bool Ring() override;
  void SendChar(uint8_t ch) override;
  void SendLineEnd() override;
  void Flush() override;
  void Close() override {}  // the driver stays initialised for the BBS
  void Hangup() override { FossilHangup(); }

 private:
  // One call with a cleared register block: AH = function, AL = `al`,
  // DX = the port.
  pc::Regs Call(uint8_t function, uint8_t al = 0);

  pc::Machine& m_;
  const ComSettings& settings_;
};

}  // namespace kit_a
