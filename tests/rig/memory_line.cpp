#include "tests/rig/memory_line.h"

namespace rig {

size_t MemoryLine::Receive(uint8_t* buf, size_t max) {
  size_t n = 0;
  while (n < max && !input_.empty()) {
    buf[n++] = input_.front();
    input_.pop_front();
  }
  return n;
}

size_t MemoryLine::Transmit(const uint8_t* buf, size_t n) {
  if (carrier_) output_.append(reinterpret_cast<const char*>(buf), n);
  return n;
}

pc::ModemSignals MemoryLine::Signals() {
  pc::ModemSignals s;
  s.dcd = carrier_;
  s.cts = true;
  s.dsr = true;
  s.ri = ring_;
  return s;
}

void MemoryLine::SetControl(bool dtr, bool rts) {
  if (dtr != dtr_) dtr_history_.push_back(dtr);
  dtr_ = dtr;
  rts_ = rts;
}

}  // namespace rig
