// The line settings of the node (from NodeConfig) that the comm layer reads.
#pragma once
#include <cstdint>
#include <string>

namespace kit_a {

// COMMTYPE values.
enum class CommType : uint8_t { kFossil = 1, kUart = 2 };

struct ComSettings {
  uint8_t COMMTYPE = 0;  // 1 FOSSIL, 2 UART, anything else: no communications
  uint8_t COMPORT = 0;   // 1 = COM1
  int32_t BAUD = 0;      // 0 = local logon
  char PARITY = 'N';
  uint8_t DATABITS = 8, STOPBITS = 1, COMIRQ = 0;
  std::string COMBASE, COMVECTOR;  // number texts: decimal or "$hex"
};

}  // namespace kit_a
