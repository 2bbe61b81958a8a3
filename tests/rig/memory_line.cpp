/*
 * Plays the far end of a serial line from plain buffers: Receive drains scripted input, Transmit
 * records output, and SetControl logs each call.
 */
#include "tests/rig/memory_line.h"

#include <algorithm>

namespace rig {

size_t MemoryLine::Receive(uint8_t* buf, size_t max) {
  size_t n = std::min({max, receive_chunk_, input_.size()});
  std::copy_n(input_.begin(), n, buf);
  input_.erase(input_.begin(), input_.begin() + std::ptrdiff_t(n));
  return n;
}

size_t MemoryLine::Transmit(const uint8_t* buf, size_t n) {
  size_t take = std::min(n, transmit_room_);
  // Bytes not recorded still count as taken, so the sender sees progress after the caller is gone.
  if (signals_.dcd || record_without_carrier_) output_.append(reinterpret_cast<const char*>(buf), take);
  return take;
}

pc::ModemSignals MemoryLine::Signals() {
  pc::ModemSignals s = signals_;
  if (cts_without_carrier_ && !s.dcd) s.cts = true;
  return s;
}

void MemoryLine::SetControl(bool dtr, bool rts) {
  controls_.emplace_back(dtr, rts);
  if (dtr != dtr_) {
    dtr_history_.push_back(dtr);
    dtr_times_us_.push_back(clock_ ? clock_->NowUs() : 0);
  }
  dtr_ = dtr;
  rts_ = rts;
}

}  // namespace rig
