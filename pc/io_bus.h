// The I/O port space. Unmapped ports read FFh and ignore writes, so "no UART
// at this base" falls out of the model.
#pragma once
#include <cstdint>
#include <vector>

#include "pc/trace.h"

namespace pc {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};

class IoBus {
 public:
  IoBus() : map_(0x10000, nullptr) {}
  // Maps ports [base, base + count) to `device`, replacing earlier mappings.
  void Map(uint16_t base, uint16_t count, IoDevice* device);
  void Unmap(uint16_t base, uint16_t count);
  uint8_t In(uint16_t port) {
    IoDevice* d = map_[port];
    uint8_t v = d ? d->In(port) : 0xFF;
    if (trace_) [[unlikely]]
      trace_->Trace({TraceEvent::Kind::kIn, port, v});
    return v;
  }
  void Out(uint16_t port, uint8_t value) {
    if (trace_) [[unlikely]]
      trace_->Trace({TraceEvent::Kind::kOut, port, value});
    if (IoDevice* d = map_[port]) d->Out(port, value);
  }
  // Reports every access to `sink` (null = none).
  void SetTrace(TraceSink* sink) { trace_ = sink; }
  TraceSink* trace() const { return trace_; }

 private:
  // One entry per port, so a port access is a single load before the call.
  std::vector<IoDevice*> map_;
  TraceSink* trace_ = nullptr;
};

}  // namespace pc
