#include "pc/io_bus.h"

#include <algorithm>
#include <cassert>

namespace pc {

void IoBus::Map(uint16_t base, uint16_t count, IoDevice* device) {
  auto it = std::find(devices_.begin(), devices_.end(), device);
  size_t index = size_t(it - devices_.begin());
  if (it == devices_.end()) devices_.push_back(device);
  assert(index < 256);
  for (uint32_t p = base; p < uint32_t(base) + count && p < 0x10000; ++p) map_[p] = uint8_t(index);
}

void IoBus::Unmap(uint16_t base, uint16_t count) {
  for (uint32_t p = base; p < uint32_t(base) + count && p < 0x10000; ++p) map_[p] = 0;
}

}  // namespace pc
