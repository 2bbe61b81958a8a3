// The PC's 8x16 text-mode character set for pictures of the screen, read at
// run time from the host's console fonts (PSF1 or PSF2, gzipped or not): 16
// bytes a character in code page 437 order, top row first, bit 7 the
// leftmost dot.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace host {

constexpr int kFontWidth = 8, kFontHeight = 16;
using PcFont = std::array<uint8_t, 256 * kFontHeight>;

// One console font file as read.
struct PsfFont {
  int width = 0, height = 0;
  int glyph_count = 0;
  size_t glyph_bytes = 0;           // bytes a glyph: height rows of (width + 7) / 8 bytes
  std::vector<uint8_t> glyphs;      // glyph_count * glyph_bytes
  std::map<char32_t, int> unicode;  // which glyph shows a code point, from the font's table
  bool has_table = false;
};

// Reads a PSF1 or PSF2 font file; "" or a one-line error naming the path.
std::string ReadPsf(const std::string& path, PsfFont& out);

// The PC font from the font files in `paths`: each CP437 byte takes the glyph
// of its Unicode character (or of a close stand-in) from the first font that
// has it; a font without a Unicode table counts as being in CP437 order.
// Every font must be 8x16. "" or a one-line error naming the path.
std::string BuildPcFont(const std::vector<std::string>& paths, PcFont& out);

// The font files of the pictures: those HOPGATE_FONT names (separated by
// ':'), else VGA-style console fonts of Debian's console-setup, which
// between them hold every character of code page 437.
std::vector<std::string> PcFontPaths();

// The PC font the pictures use, read once; nullptr with `error` set when it
// cannot be read.
const PcFont* LoadPcFont(std::string& error);

}  // namespace host
