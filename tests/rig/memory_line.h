// An in-memory caller for the test rig: bytes the test sends arrive at the
// UART, bytes the door sends are collected, and the carrier is whatever the
// script says.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "pc/line.h"

namespace rig {

class MemoryLine : public pc::Line {
 public:
  size_t Receive(uint8_t* buf, size_t max) override;
  size_t Transmit(const uint8_t* buf, size_t n) override;
  bool CanTransmit() override { return true; }
  void Flush() override {}
  pc::ModemSignals Signals() override;
  void SetControl(bool dtr, bool rts) override;
  void SetFormat(const pc::LineFormat& f) override { format_ = f; }

  // The caller types `bytes`.
  void Send(std::string_view bytes) { input_.insert(input_.end(), bytes.begin(), bytes.end()); }
  // The caller hangs up (or picks up again).
  void SetCarrier(bool on) { carrier_ = on; }
  void SetRing(bool on) { ring_ = on; }
  // Everything the door has sent so far.
  const std::string& Output() const { return output_; }
  void ClearOutput() { output_.clear(); }
  size_t Pending() const { return input_.size(); }
  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  // Each change of DTR, in order, with the clock value set by the rig.
  const std::vector<bool>& DtrHistory() const { return dtr_history_; }
  const pc::LineFormat& Format() const { return format_; }

 private:
  std::deque<uint8_t> input_;
  std::string output_;
  bool carrier_ = true;
  bool ring_ = false;
  bool dtr_ = false, rts_ = false;
  std::vector<bool> dtr_history_;
  pc::LineFormat format_;
};

}  // namespace rig
