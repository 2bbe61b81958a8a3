// The I/O port space. Unmapped ports read FFh and ignore writes, so "no UART
// at this base" falls out of the model.
#pragma once
#include <cstdint>
#include <vector>

namespace pc {

class IoDevice {
 public:
  virtual ~IoDevice() = default;
  virtual uint8_t In(uint16_t port) = 0;
  virtual void Out(uint16_t port, uint8_t value) = 0;
};

class IoBus {
 public:
  IoBus() : map_(0x10000, 0) { devices_.push_back(nullptr); }
  // Maps ports [base, base + count) to `device`, replacing earlier mappings.
  void Map(uint16_t base, uint16_t count, IoDevice* device);
  void Unmap(uint16_t base, uint16_t count);
  uint8_t In(uint16_t port) {
    IoDevice* d = devices_[map_[port]];
    return d ? d->In(port) : 0xFF;
  }
  void Out(uint16_t port, uint8_t value) {
    if (IoDevice* d = devices_[map_[port]]) d->Out(port, value);
  }

 private:
  std::vector<uint8_t> map_;  // port -> index into devices_, 0 = unmapped
  std::vector<IoDevice*> devices_;
};

}  // namespace pc
