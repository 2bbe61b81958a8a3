#include "pc/io_bus.h"

namespace pc {

void IoBus::Map(uint16_t base, uint16_t count, IoDevice* device) {
  for (uint32_t p = base; p < uint32_t(base) + count && p < 0x10000; ++p) map_[p] = device;
}

void IoBus::Unmap(uint16_t base, uint16_t count) { Map(base, count, nullptr); }

}  // namespace pc
