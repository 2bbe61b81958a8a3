// The I/O port space. Unmapped ports read FFh and ignore writes, so "no UART
// at this base" falls out of the model.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "pc/trace.h"

namespace pc {

class IoDevice {
 public:
  // The devices the machine calls without the virtual call, on the hot path
  // of port I/O.
  enum class Kind : uint8_t { kOther, kUart };
  explicit IoDevice(Kind kind = Kind::kOther) : kind_(kind) {}
  virtual ~IoDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class IoBus {
 public:
  IoBus() { pages_.fill(&kEmptyPage); }
  // Maps ports [base, base + count) to `device`, replacing earlier mappings.
  void Map(uint16_t base, uint16_t count, IoDevice* device);
  void Unmap(uint16_t base, uint16_t count);
  uint8_t In(uint16_t port) {
    IoDevice* d = Device(port);
    uint8_t v = d ? d->In(port) : 0xFF;
    if (trace_) [[unlikely]]
      trace_->Trace({TraceEvent::Kind::kIn, port, v});
    return v;
  }
  void Out(uint16_t port, uint8_t value) {
    if (trace_) [[unlikely]]
      trace_->Trace({TraceEvent::Kind::kOut, port, value});
    if (IoDevice* d = Device(port)) d->Out(port, value);
  }
  // Reports every access to `sink` (null = none).
  void SetTrace(TraceSink* sink) { trace_ = sink; }
  TraceSink* trace() const { return trace_; }
  // The device at `port`, or null.
  IoDevice* Device(uint16_t port) const { return (*pages_[port >> 8])[port & 0xFF]; }

 private:
  // Two levels of 256 entries: a port access is two loads before the call,
  // and only the few pages with a device on them take memory. Every other
  // page is the one shared empty page, which is never written.
  using Page = std::array<IoDevice*, 256>;
  static const Page kEmptyPage;
  std::array<const Page*, 256> pages_;
  std::vector<std::unique_ptr<Page>> owned_;
  TraceSink* trace_ = nullptr;
};

}  // namespace pc
