#include "pc/io_bus.h"

namespace pc {

const IoBus::Page IoBus::kEmptyPage{};

void IoBus::Map(uint16_t base, uint16_t count, IoDevice* device) {
  ClearHot();
  for (uint32_t p = base; p < uint32_t(base) + count && p < 0x10000; ++p) {
    const Page*& page = pages_[p >> 8];
    if (page == &kEmptyPage) {
      if (!device) continue;  // unmapping an empty page leaves it shared
      owned_.push_back(std::make_unique<Page>());
      owned_.back()->fill(nullptr);
      page = owned_.back().get();
    }
    // Every page but the empty one is one of owned_.
    const_cast<Page&>(*page)[p & 0xFF] = device;
  }
}

void IoBus::Unmap(uint16_t base, uint16_t count) { Map(base, count, nullptr); }

}  // namespace pc
