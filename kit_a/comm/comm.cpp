/*
 * Passes each Com operation to the one driver that Configure chose, FOSSIL or UART. With no driver
 * chosen, sends and controls do nothing and questions answer false, so callers need no check for a
 * local logon.
 */
#include "kit_a/comm/comm.h"

namespace kit_a {

Comm::Comm(pc::Machine& m) : uart_(m, settings_), fossil_(m, settings_) {}

void Comm::Configure(const ComSettings& s) {
  settings_ = s;
  // Stays null for a BAUD of 0 or an unknown COMMTYPE. An open port must be closed before this,
  // since ComClose reaches only the driver chosen last.
  driver_ = nullptr;
  if (settings_.BAUD == 0) return;
  if (settings_.COMMTYPE == uint8_t(CommType::kFossil)) {
    driver_ = &fossil_;
  } else if (settings_.COMMTYPE == uint8_t(CommType::kUart)) {
    driver_ = &uart_;
  }
}

void Comm::ComCheckDriver() {
  if (driver_) driver_->CheckDriver();
}

void Comm::ComOpen() {
  if (driver_) driver_->Open();
}

bool Comm::ComCharReady() { return driver_ && driver_->CharReady(); }

uint8_t Comm::ComReadChar() { return driver_ ? driver_->ReadChar() : 0; }

bool Comm::ComCarrier() { return driver_ && driver_->Carrier(); }

bool Comm::ComRing() { return driver_ && driver_->Ring(); }

void Comm::ComSend(std::string_view text) {
  if (!driver_) return;
  driver_->SendText(text);
}

void Comm::ComSendLn(std::string_view text) {
  if (!driver_) return;
  ComSend(text);
  driver_->SendLineEnd();
}

void Comm::ComFlush() {
  if (driver_) driver_->Flush();
}

void Comm::ComClose() {
  if (driver_) driver_->Close();
}

void Comm::ComHangup() {
  if (driver_) driver_->Hangup();
}

}  // namespace kit_a
