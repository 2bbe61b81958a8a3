// The PC's 8x16 text-mode character set (the VGA font, code page 437 order):
// 16 bytes a character, top row first, bit 7 the leftmost dot.
#pragma once
#include <array>
#include <cstdint>

namespace host {

constexpr int kFontWidth = 8, kFontHeight = 16;
extern const std::array<uint8_t, 256 * 16> kVgaFont8x16;

}  // namespace host
