// The first megabyte of the PC's address space: BIOS data area, text video
// memory, the ROM model byte. A plain byte array the door code may read and
// write; a few BIOS cells are brought up to date when they are read.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>

#include "pc/pages.h"

namespace pc {

constexpr uint32_t Linear(uint16_t seg, uint16_t off) { return (uint32_t(seg) << 4) + off; }

// Well-known addresses.
namespace bda {
constexpr uint16_t kSeg = 0x0040;
constexpr uint16_t kKeyFlags = 0x0017;  // keyboard status byte
constexpr uint16_t kKeyFlags2 = 0x0018;
constexpr uint16_t kKbdHead = 0x001A;
constexpr uint16_t kKbdTail = 0x001C;
constexpr uint16_t kKbdBuffer = 0x001E;  // 16 words
constexpr uint16_t kVideoMode = 0x0049;
constexpr uint16_t kColumns = 0x004A;
constexpr uint16_t kPageSize = 0x004C;
constexpr uint16_t kCursorPos = 0x0050;    // 8 pages, col then row
constexpr uint16_t kCursorShape = 0x0060;  // end line, start line
constexpr uint16_t kActivePage = 0x0062;
constexpr uint16_t kCrtcBase = 0x0063;
constexpr uint16_t kModeCtrl = 0x0065;  // 3x8 mode control (blink bit 5)
constexpr uint16_t kTicks = 0x006C;     // 32-bit tick count
constexpr uint16_t kMidnight = 0x0070;
constexpr uint16_t kRows = 0x0084;  // rows - 1
constexpr uint16_t kCharHeight = 0x0085;
}  // namespace bda

constexpr uint32_t kColourVideo = 0xB8000;
constexpr uint32_t kMonoVideo = 0xB0000;
constexpr uint32_t kModelByte = 0xFFFFE;

class Memory {
 public:
  static constexpr uint32_t kSize = 0x100000;
  // Zeroed by the kernel: pages the program never touches cost nothing.
  Memory() : pages_(kSize), bytes_(pages_.data()) {}

  uint8_t Read8(uint32_t linear) {
    linear &= kSize - 1;
    BeforeRead(linear, 1);
    return bytes_[linear];
  }
  // The count is brought up to date once for the whole read, so its bytes
  // are of one moment.
  uint16_t Read16(uint32_t linear) {
    linear &= kSize - 1;
    BeforeRead(linear, 2);
    return uint16_t(bytes_[linear] | (bytes_[(linear + 1) & (kSize - 1)] << 8));
  }
  uint32_t Read32(uint32_t linear) {
    linear &= kSize - 1;
    BeforeRead(linear, 4);
    uint32_t v = 0;
    for (uint32_t i = 4; i-- > 0;) v = v << 8 | bytes_[(linear + i) & (kSize - 1)];
    return v;
  }
  void Write8(uint32_t linear, uint8_t v) { bytes_[linear & (kSize - 1)] = v; }
  void Write16(uint32_t linear, uint16_t v) {
    Write8(linear, uint8_t(v));
    Write8(linear + 1, uint8_t(v >> 8));
  }
  void Write32(uint32_t linear, uint32_t v) {
    Write16(linear, uint16_t(v));
    Write16(linear + 2, uint16_t(v >> 16));
  }

  uint8_t Read8(uint16_t seg, uint16_t off) { return Read8(Linear(seg, off)); }
  uint16_t Read16(uint16_t seg, uint16_t off) { return Read16(Linear(seg, off)); }
  void Write8(uint16_t seg, uint16_t off, uint8_t v) { Write8(Linear(seg, off), v); }
  void Write16(uint16_t seg, uint16_t off, uint16_t v) { Write16(Linear(seg, off), v); }

  // Direct access, e.g. to text video memory. No refresh hooks run.
  uint8_t* Raw(uint32_t linear) { return bytes_ + (linear & (kSize - 1)); }

  // Makes `bytes` from `linear` read as `image` (constant, page-aligned data of
  // the program), sharing its pages until they are written; see Pages.
  bool ShareImage(uint32_t linear, const uint8_t* image, size_t bytes) {
    return pages_.ShareImage(linear & (kSize - 1), image, bytes);
  }
  // The same where the memory holds zeros only, so that `image` reads as its
  // non-zero bytes written there would: false, and nothing changed, otherwise.
  bool ShareImageOverZeros(uint32_t linear, const uint8_t* image, size_t bytes) {
    const uint8_t* at = Raw(linear);
    return std::all_of(at, at + bytes, [](uint8_t b) { return b == 0; }) && ShareImage(linear, image, bytes);
  }

  // Called before a read of the BIOS tick count or midnight flag, so they are current.
  void OnTickRead(std::function<void()> f) { on_tick_read_ = std::move(f); }

 private:
  static constexpr uint32_t kTickLinear = 0x46C;  // the count and the midnight flag: 5 bytes
  // A read of `n` bytes at `linear` that touches them runs the hook first.
  void BeforeRead(uint32_t linear, uint32_t n) {
    if (linear + n > kTickLinear && linear < kTickLinear + 5 && on_tick_read_) on_tick_read_();
  }
  Pages pages_;
  uint8_t* bytes_;
  std::function<void()> on_tick_read_;
};

}  // namespace pc
