// One way of reaching the caller's modem (UART or FOSSIL driver), as the Com
// operations of the kit see it.
#pragma once
#include <cstdint>
#include <string_view>

namespace kit_a {

class ComDriver {
 public:
  virtual ~ComDriver() = default;
  virtual void CheckDriver() = 0;
  virtual void Open() = 0;
  virtual bool CharReady() = 0;
  virtual uint8_t ReadChar() = 0;
  virtual bool Carrier() = 0;
  virtual bool Ring() = 0;
  virtual void SendChar(uint8_t ch) = 0;
  // SendChar of each character in order.
  virtual void SendText(std::string_view text) {
    for (char c : text) SendChar(uint8_t(c));
  }
  // The line end that ComSendLn puts after the text.
  virtual void SendLineEnd() = 0;
  virtual void Flush() = 0;
  virtual void Close() = 0;
  virtual void Hangup() = 0;
};

}  // namespace kit_a
