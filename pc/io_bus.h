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
  enum class Kind : uint8_t { kOther, kUart, kPic };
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
  void SetTrace(TraceSink* sink) {
    trace_ = sink;
    ClearHot();
  }
  TraceSink* trace() const { return trace_; }
  // The device at `port`, or null.
  IoDevice* Device(uint16_t port) const { return (*pages_[port >> 8])[port & 0xFF]; }

  // One block of eight ports the machine may call without the lookup: the
  // device mapped there, while the mapping stands and nothing traces. Null
  // after any Map, Unmap or SetTrace.
  void SetHot(uint16_t base, IoDevice* device) {
    hot_ = trace_ ? nullptr : device;
    hot_base_ = hot_ ? base : kNoHot;
  }
  // The register of the hot device's block that `port` is, 0-7, or 8 or more
  // where it is none of them (always, with no hot device): one test.
  uint32_t HotOffset(uint16_t port) const { return uint32_t(port) - hot_base_; }
  // The hot device, once HotOffset(port) < 8.
  IoDevice* HotDevice() const { return hot_; }
  // The device the machine may call without the lookup for the master PIC's
  // command port, on the same terms as the hot block.
  void SetHotPic(IoDevice* device) { hot_pic_ = trace_ ? nullptr : device; }
  IoDevice* HotPic() const { return hot_pic_; }

 private:
  // Two levels of 256 entries: a port access is two loads before the call,
  // and only the few pages with a device on them take memory. Every other
  // page is the one shared empty page, which is never written.
  using Page = std::array<IoDevice*, 256>;
  static const Page kEmptyPage;
  std::array<const Page*, 256> pages_;
  std::vector<std::unique_ptr<Page>> owned_;
  TraceSink* trace_ = nullptr;
  IoDevice* hot_ = nullptr;
  IoDevice* hot_pic_ = nullptr;
  // Past every port while there is no hot device.
  static constexpr uint32_t kNoHot = 0x10000;
  uint32_t hot_base_ = kNoHot;
  void ClearHot() {
    hot_ = nullptr;
    hot_base_ = kNoHot;
    hot_pic_ = nullptr;
  }
};

}  // namespace pc
