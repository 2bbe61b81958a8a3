/*
 * Turns the modem operations into register calls: function number, argument and port go in, and
 * the answer is read from AX. Call is the one way to the interrupt, and nothing is kept here
 * between calls. CheckDriver belongs first, as it ends the program when the driver does not
 * answer; Open then sets the line. FossilHangup combines the same calls with waits.
 */
#include "kit_a/comm/fossil_driver.h"

#include <string>

#include "common/ascii.h"
#include "pc/crt.h"
#include "pc/machine.h"

namespace kit_a {

namespace {

constexpr uint8_t kSerialInterrupt = 0x14;

// FOSSIL functions (AH).
constexpr uint8_t kFnInit = 0x00;
constexpr uint8_t kFnTransmit = 0x01;  // with wait
constexpr uint8_t kFnReceive = 0x02;   // with wait
constexpr uint8_t kFnStatus = 0x03;
constexpr uint8_t kFnInitDriver = 0x04;
constexpr uint8_t kFnDtr = 0x06;
constexpr uint8_t kFnFlushOutput = 0x08;
constexpr uint8_t kFnPeek = 0x0C;

constexpr uint16_t kDriverSignature = 0x1954;
constexpr uint16_t kNothingWaiting = 0xFFFF;
constexpr uint8_t kStatusDcd = 0x80;  // in AL of the status word
constexpr uint8_t kDtrLow = 0, kDtrHigh = 1;

using common::ascii::kCr, common::ascii::kLf;

constexpr int kBannerWidth = 76;
constexpr char kRule = '\xC4';
constexpr char kBullet = '\xFE';

uint8_t RateCode(int32_t baud) {
  switch (baud) {
    case 150: return 0x20;
    case 300: return 0x40;
    case 600: return 0x60;
    case 1200: return 0x80;
    case 2400: return 0xA0;
    case 4800: return 0xC0;
    case 9600: return 0xE0;
    default: return 0x00;
  }
}

uint8_t ParityCode(char parity) {
  switch (parity) {
    case 'O':
    case 'o': return 0x08;
    case 'E':
    case 'e': return 0x18;
    default: return 0x00;
  }
}

}  // namespace

// The parts use separate bits, so adding joins them: 9600, no parity, 8 data bits and 1 stop bit
// give E0h + 3 = E3h. A rate missing from the table leaves its bits 0.
uint8_t FossilLineCode(const ComSettings& s) {
  uint8_t code = RateCode(s.BAUD);
  if (s.DATABITS >= 5 && s.DATABITS <= 8) code += uint8_t(s.DATABITS - 5);
  code += ParityCode(s.PARITY);
  if (s.STOPBITS == 2) code += 0x04;
  return code;
}

pc::Regs FossilDriver::Call(uint8_t function, uint8_t al) {
  pc::Regs r;
  r.set_ah(function);
  r.set_al(al);
  r.dx = uint16_t(settings_.COMPORT - 1);
  m_.Intr(kSerialInterrupt, r);
  return r;
}

void FossilDriver::CheckDriver() {
  if (Call(kFnInitDriver).ax == kDriverSignature) return;
  pc::Crt& crt = m_.crt();
  crt.TextMode(pc::kCO80);
  std::string banner = "kORVEN BBS System v1.0";
  banner.resize(kBannerWidth, ' ');
  crt.WriteLn(banner);
  crt.WriteLn(std::string(kBannerWidth, kRule));
  crt.WriteLn(std::string(1, kBullet) + " BBS closed with errors.");
  crt.SysopLine(std::string(1, kBullet) + " Fossil driver is not loaded.");
  pc::Halt(1);
}

void FossilDriver::Open() { Call(kFnInit, FossilLineCode(settings_)); }

// Peeking leaves the character for ReadChar. The whole of AX is compared, so a waiting byte FFh,
// seen as 00FFh, still counts.
bool FossilDriver::CharReady() { return Call(kFnPeek).ax != kNothingWaiting; }

uint8_t FossilDriver::ReadChar() { return Call(kFnReceive).al(); }

bool FossilDriver::Carrier() { return Call(kFnStatus).al() & kStatusDcd; }

// A return waiting as the next character counts as a ring; it is not taken from the driver.
bool FossilDriver::Ring() {
  pc::Regs r = Call(kFnPeek);
  return r.ax != kNothingWaiting && r.al() == kCr;
}

void FossilDriver::SendChar(uint8_t ch) { Call(kFnTransmit, ch); }

void FossilDriver::SendLineEnd() {
  SendChar(kCr);
  SendChar(kLf);
}

void FossilDriver::Flush() { Call(kFnFlushOutput); }

bool FossilDriver::FossilHangup() {
  pc::Crt& crt = m_.crt();
  Call(kFnDtr, kDtrLow);
  crt.Delay(kDtrDropMs);
  Call(kFnDtr, kDtrHigh);
  // The carrier is tested before each try, so a line that DTR dropped skips them; three tries add
  // 18 seconds of waiting. The pause after "+++" lets the modem enter command mode before ATH0.
  for (int i = 0; i < kHangupTries && Carrier(); ++i) {
    SendText("+++");
    crt.Delay(kModemWaitMs);
    SendText("ATH0");
    SendLineEnd();
    crt.Delay(kModemWaitMs);
  }
  return !Carrier();
}

}  // namespace kit_a
