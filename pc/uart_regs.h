// The 8250-family UART's registers and their bits, as the datasheets name
// them: for the model of the chip and for the drivers that program it.
#pragma once
#include <cstdint>

namespace pc {

// The chips of the family the model knows.
enum class UartType { k8250B, k16450, k16550, k16550A };

namespace uart {
// Register offsets from the base address.
constexpr uint8_t kRbr = 0, kThr = 0, kDll = 0;
constexpr uint8_t kIer = 1, kDlm = 1;
constexpr uint8_t kIir = 2, kFcr = 2;
constexpr uint8_t kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScr = 7;

// IER
constexpr uint8_t kIerRxData = 0x01, kIerThre = 0x02, kIerLineStatus = 0x04, kIerModem = 0x08;
// IIR: bit 0 set = nothing pending; bits 1-3 the source; bits 6-7 the FIFO.
constexpr uint8_t kIirNone = 0x01, kIirModem = 0x00, kIirThre = 0x02, kIirRxData = 0x04, kIirLineStatus = 0x06,
                  kIirTimeout = 0x0C;
constexpr uint8_t kIirFifoBroken = 0x80, kIirFifoOn = 0xC0;
// FCR
constexpr uint8_t kFcrEnable = 0x01, kFcrClearRx = 0x02, kFcrClearTx = 0x04, kFcrTriggerMask = 0xC0;
// LCR
constexpr uint8_t kLcrWordMask = 0x03, kLcrStop2 = 0x04, kLcrParity = 0x08, kLcrEven = 0x10, kLcrStick = 0x20,
                  kLcrBreak = 0x40, kLcrDlab = 0x80;
// MCR
constexpr uint8_t kMcrDtr = 0x01, kMcrRts = 0x02, kMcrOut1 = 0x04, kMcrOut2 = 0x08, kMcrLoop = 0x10;
// LSR
constexpr uint8_t kLsrDataReady = 0x01, kLsrOverrun = 0x02, kLsrParity = 0x04, kLsrFraming = 0x08, kLsrBreak = 0x10,
                  kLsrThre = 0x20, kLsrTemt = 0x40, kLsrFifoError = 0x80;
constexpr uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming | kLsrBreak;
// MSR: delta bits 0-3, levels 4-7.
constexpr uint8_t kMsrDcts = 0x01, kMsrDdsr = 0x02, kMsrTeri = 0x04, kMsrDdcd = 0x08, kMsrCts = 0x10, kMsrDsr = 0x20,
                  kMsrRi = 0x40, kMsrDcd = 0x80;
constexpr uint8_t kMsrDeltas = 0x0F;

constexpr uint32_t kClockBps = 115200;  // bps = kClockBps / divisor
}  // namespace uart

}  // namespace pc
