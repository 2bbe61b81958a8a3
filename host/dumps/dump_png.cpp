#include <png.h>

#include "host/dumps/dump.h"
#include "host/dumps/font.h"

namespace host {

namespace {

// The dot rows the cursor covers in an 8x16 cell; none when the shape is
// empty. Shapes set for an 8-line cell (end line up to 7, as CGA programs
// set them) are scaled the way the VGA BIOS emulates them.
bool CursorLines(uint16_t shape, int& first, int& last) {
  int start = shape >> 8 & 0x1F, end = shape & 0x1F;
  if (start > end) return false;
  if (end <= 7) {
    first = start * 2;
    last = end * 2 + 1;
  } else {
    first = start;
    last = end;
  }
  if (first > kFontHeight - 1) return false;
  if (last > kFontHeight - 1) last = kFontHeight - 1;
  return true;
}

}  // namespace

std::vector<uint8_t> DumpPng(const ScreenSnapshot& s, const PngOptions& options) {
  std::string font_error;
  const PcFont* font = LoadPcFont(font_error);
  if (!font) return {};
  const int width = s.columns * kFontWidth, height = s.rows * kFontHeight;
  std::vector<uint8_t> pixels(size_t(width * height) * 3);
  auto put = [&](int x, int y, uint8_t colour) {
    const Rgb& c = kPcPalette[colour];
    uint8_t* p = &pixels[(size_t(y) * width + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  };
  for (int row = 0; row < s.rows; ++row) {
    for (int col = 0; col < s.columns; ++col) {
      CellLook look = LookOf(s.Attr(row, col), s.mono, s.blink_enabled);
      const uint8_t* glyph = &(*font)[size_t(s.Char(row, col)) * kFontHeight];
      for (int y = 0; y < kFontHeight; ++y) {
        uint8_t bits = look.underline && y == kFontHeight - 2 ? 0xFF : glyph[y];
        for (int x = 0; x < kFontWidth; ++x) {
          put(col * kFontWidth + x, row * kFontHeight + y, bits & (0x80 >> x) ? look.fg : look.bg);
        }
      }
    }
  }
  int first, last;
  if (options.cursor && s.cursor_visible && s.cursor_row >= 0 && s.cursor_row < s.rows && s.cursor_col >= 0 &&
      s.cursor_col < s.columns && CursorLines(s.cursor_shape, first, last)) {
    // The cursor is drawn in the foreground colour of its cell.
    uint8_t fg = LookOf(s.Attr(s.cursor_row, s.cursor_col), s.mono, s.blink_enabled).fg;
    for (int y = first; y <= last; ++y) {
      for (int x = 0; x < kFontWidth; ++x) put(s.cursor_col * kFontWidth + x, s.cursor_row * kFontHeight + y, fg);
    }
  }

  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  std::vector<uint8_t> png(size);
  if (!png_image_write_to_memory(&image, png.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  png.resize(size);
  return png;
}

}  // namespace host
