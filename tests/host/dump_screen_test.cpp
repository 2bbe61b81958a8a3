/*
 * Checks the text, ANSI and PNG dumps of a PC text screen, the decoding of attributes they share,
 * and the building of an 8x16 PC font from console fonts. One screen full of awkward cells goes
 * through the dumpers. The ANSI result is translated as a viewer would read it, fed to libvterm
 * and compared cell by cell, while pictures are decoded with libpng and sampled at chosen pixels.
 * The font tests write small PSF fonts whose glyph rows carry the glyph's own number, which lets a
 * test trace a PC byte back to the glyph it was taken from.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <vterm.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "host/dumps/dump.h"
#include "host/dumps/font.h"
#include "tests/rig/temp_dir.h"

namespace host {
namespace {

// A screen with what makes dumps go wrong: box drawing and control-code
// glyphs, colours on blanks, a full 80-column row followed by an empty row,
// codes that viewers would act on, trailing blanks and NUL cells.
ScreenSnapshot KnownScreen() {
  ScreenSnapshot s = ScreenSnapshot::Blank(25);
  s.Write(0, 0, "\xfe Hello \xc4\xc4\xc4", 0x1E);        // ■ Hello ─── yellow on blue
  s.Write(1, 2, "\x01\x02\x03 \xb0\xb1\xb2\xdb", 0x4F);  // ☺☻♥ ░▒▓█ white on red
  // The attribute runs through 0 to 15, which is every foreground colour on black.
  for (int c = 0; c < 80; ++c) s.Put(3, c, uint8_t('A' + c % 26), uint8_t(c % 16));  // full row
  s.Write(5, 0, "blink", 0x8C);                                                      // blinking light red
  s.Write(6, 10, "   ", 0x20);                                                       // green blanks, no text
  s.Put(7, 0, 0x00, 0x07);                                                           // NUL inside a row
  s.Write(7, 1, "x", 0x07);
  s.Write(8, 0, std::string("\x07\x08\x09\x0a\x0c\x0d\x1a\x1bZ"), 0x07);  // controls, then Z
  for (int c = 0; c < 80; ++c) s.Put(24, c, 0xDB, 0x09);                  // last row full
  return s;
}

// The .ans as an ANSI viewer reads it: ESC sequences, CR and LF act, every
// other byte is a CP437 glyph.
std::string ViewerUtf8(const std::string& ans) {
  // Bytes of a sequence are copied as they are, because the terminal has to act on them;
  // translating them to glyphs would break the sequence.
  std::string out;
  bool in_sequence = false;
  for (unsigned char c : ans) {
    if (c == 0x1B) in_sequence = true;
    if (in_sequence || c == '\r' || c == '\n') {
      out += char(c);
      // A sequence ends at its first byte from 0x40 to 0x7E. The '[' after ESC lies in that range
      // as well but only introduces the parameters, so it is left out: in ESC [ 0 m the 'm' is the
      // end.
      if (in_sequence && c >= 0x40 && c <= 0x7E && c != '[') in_sequence = false;
      continue;
    }
    out += common::Cp437ToUtf8(std::string(1, char(c)), common::Cp437Controls::kGlyphs);
  }
  return out;
}

// Owns the VTerm and frees it; the screen pointer belongs to the VTerm and is not freed by itself.
// Pass it by reference, as a copy would free the same VTerm twice.
struct Terminal {
  explicit Terminal(int rows) : vt(vterm_new(rows, 80)) {
    vterm_set_utf8(vt, 1);
    screen = vterm_obtain_screen(vt);
    vterm_screen_reset(screen, 1);
  }
  ~Terminal() { vterm_free(vt); }
  void Feed(const std::string& utf8) { vterm_input_write(vt, utf8.data(), utf8.size()); }
  VTermScreenCell Cell(int row, int col) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
    return cell;
  }
  VTerm* vt;
  VTermScreen* screen;
};

// A PC colour from a libvterm colour; `bold` brightens the low eight.
int PcColour(const VTermColor& c, bool bold, int dflt) {
  if (!VTERM_COLOR_IS_INDEXED(&c) || VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return dflt;
  int ansi = c.indexed.idx;
  // ANSI and PC numbers swap the red and blue bits: ANSI red 1 becomes PC 4, and ANSI yellow 3
  // becomes PC 6. Green and the bright bit 8 stay where they are.
  int pc = ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2) | (ansi & 8);
  // Bold ANSI 3 gives 6 + 8 = 14, yellow. A colour that is bright already is not raised again.
  return bold && pc < 8 ? pc + 8 : pc;
}

void ExpectSameCells(const ScreenSnapshot& s, Terminal& t) {
  for (int row = 0; row < s.rows; ++row) {
    for (int col = 0; col < s.columns; ++col) {
      SCOPED_TRACE(testing::Message() << "row " << row << " col " << col);
      VTermScreenCell cell = t.Cell(row, col);
      uint8_t ch = s.Char(row, col);
      CellLook look = LookOf(s.Attr(row, col), s.mono, s.blink_enabled);
      // libvterm reports a cell that was never written as character 0, which looks the same as a
      // space.
      char32_t shown = cell.chars[0] ? cell.chars[0] : U' ';
      // The background is compared before any of the skips below, since it shows even in a blank
      // cell. Bold is passed as false because it brightens the foreground only.
      EXPECT_EQ(int(PcColour(cell.bg, false, 0)), int(look.bg));
      // The dump cannot send these codes as they are, so their exact glyph is not required, only
      // that the cell does not come out blank. The other control-range glyphs must match exactly.
      if (ch < 0x20 && ch != 0x00 &&
          (ch == 0x07 || ch == 0x08 || ch == 0x09 || ch == 0x0A || ch == 0x0C || ch == 0x0D || ch == 0x1A ||
           ch == 0x1B)) {
        EXPECT_NE(shown, U' ') << "a code viewers act on is still shown as something";
        continue;
      }
      EXPECT_EQ(uint32_t(shown), uint32_t(common::kCp437Glyphs[ch]));
      // A blank shows no foreground, so the dump is free to leave that colour, and its blinking,
      // as it was.
      if (IsBlankChar(ch)) continue;
      EXPECT_EQ(PcColour(cell.fg, cell.attrs.bold, 7), int(look.fg));
      EXPECT_EQ(bool(cell.attrs.blink), look.blink);
    }
  }
}

TEST(DumpText, GlyphsAndTrailingBlanks) {
  std::string text = DumpText(KnownScreen());
  std::vector<std::string> lines;
  size_t start = 0;
  // Each turn moves `start` past a newline. If the text ends with one, `start` finishes at its
  // size, which the check after the loop relies on.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  EXPECT_EQ(start, text.size()) << "every row ends with a newline";
  ASSERT_EQ(lines.size(), 25u);
  EXPECT_EQ(lines[0], "■ Hello ───");
  EXPECT_EQ(lines[1], "  ☺☻♥ ░▒▓█");
  EXPECT_EQ(lines[2], "");
  // The size counts bytes, which equals columns here because the row holds plain letters; the
  // block row at the end has to be compared as UTF-8 instead.
  EXPECT_EQ(lines[3].size(), 80u);
  EXPECT_EQ(lines[6], "") << "coloured blanks are still blanks in text";
  EXPECT_EQ(lines[7], " x") << "NUL shows as a blank";
  EXPECT_EQ(lines[8], "•◘○◙♀♪→←Z");
  std::string blocks;
  for (int i = 0; i < 80; ++i) blocks += "█";
  EXPECT_EQ(lines[24], blocks);
}

TEST(DumpAnsi, ViewerReadsTheSameCells) {
  ScreenSnapshot s = KnownScreen();
  std::string ans = DumpAnsi(s);
  EXPECT_EQ(ans.substr(ans.size() - 4), "\x1b[0m");
  Terminal t(25);
  t.Feed(ViewerUtf8(ans));
  ExpectSameCells(s, t);
}

TEST(DumpAnsi, BrightBackgroundsWhenBlinkIsOff) {
  ScreenSnapshot s = ScreenSnapshot::Blank(25);
  s.blink_enabled = false;
  // With blinking off, the top attribute bit brightens the background: 0x9E is yellow 14 on 9,
  // where with blinking on it would be blinking 14 on 1.
  s.Write(0, 0, "ice", 0x9E);  // yellow on light blue, no blink
  s.Write(1, 0, "dim", 0x1E);
  std::string ans = DumpAnsi(s);
  Terminal t(25);
  t.Feed(ViewerUtf8(ans));
  ExpectSameCells(s, t);
  EXPECT_EQ(ans.find(";5"), std::string::npos) << "nothing blinks";
}

TEST(DumpAnsi, FullRowsStayAlignedAtEveryRowCount) {
  // Alternating full and empty rows over 50 rows: any extra or missing line
  // break shifts everything below it.
  ScreenSnapshot s = ScreenSnapshot::Blank(50);
  for (int row = 0; row < 50; row += 2) {
    for (int c = 0; c < 80; ++c) s.Put(row, c, uint8_t('0' + row % 10), 0x07);
  }
  // Row 49 would otherwise be empty, and a shift at the very bottom would go unseen.
  s.Write(49, 0, "end", 0x07);
  Terminal t(50);
  t.Feed(ViewerUtf8(DumpAnsi(s)));
  ExpectSameCells(s, t);
}

TEST(DumpAnsi, TerminalRowsAreUtf8AndEndWithReset) {
  ScreenSnapshot s = ScreenSnapshot::Blank(25);
  s.Write(0, 0, "\xc9\xcd\xbb", 0x1F);
  s.Write(2, 0, "x", 0x07);
  std::string out = DumpAnsi(s, {AnsiCharset::kUtf8, AnsiRows::kTerminal});
  // Every row closes with a reset and CR LF, the empty middle row included, and the 22 empty rows
  // after the last text are left out. Attribute 0x1F comes out as 1;37;44: bright white on PC blue
  // 1, which is ANSI 4.
  EXPECT_EQ(out, "\x1b[0;1;37;44m╔═╗\x1b[0m\r\n\x1b[0m\r\n\x1b[0;37;40mx\x1b[0m\r\n");
}

TEST(DumpAnsi, SauceRecord) {
  ScreenSnapshot s = ScreenSnapshot::Blank(50);
  s.Write(0, 0, "hi", 0x07);
  std::string ans = DumpAnsi(s, {AnsiCharset::kCp437, AnsiRows::kViewer, true});
  ASSERT_GT(ans.size(), 129u);
  // The record is the last 128 bytes, with the end-of-file mark 0x1A just before it.
  std::string sauce = ans.substr(ans.size() - 128);
  EXPECT_EQ(ans[ans.size() - 129], '\x1a');
  EXPECT_EQ(sauce.substr(0, 7), "SAUCE00");
  EXPECT_EQ(uint8_t(sauce[94]), 1);   // character data
  EXPECT_EQ(uint8_t(sauce[95]), 1);   // ANSi
  EXPECT_EQ(uint8_t(sauce[96]), 80);  // columns
  EXPECT_EQ(uint8_t(sauce[98]), 50);  // rows
  // Bytes 90 to 93 hold the size of the picture data, low byte first. It leaves out the mark and
  // the record, 1 + 128 = 129 bytes.
  uint32_t size =
      uint8_t(sauce[90]) | uint8_t(sauce[91]) << 8 | uint8_t(sauce[92]) << 16 | uint32_t(uint8_t(sauce[93])) << 24;
  EXPECT_EQ(size, ans.size() - 129);
}

TEST(CellLook, Attributes) {
  struct Case {
    uint8_t attr;
    bool mono, blink_enabled;
    CellLook look;
  };
  // Each look is foreground, background, blink and underline. Underline belongs to mono with
  // foreground 1 or 9, drawn as 7 or 15. Mono otherwise knows normal, bright and reverse, so 0xF0
  // with blinking off is black on 15.
  const std::vector<Case> cases = {
      {0x07, false, true, {7, 0, false, false}}, {0x1E, false, true, {14, 1, false, false}},
      {0x9E, false, true, {14, 1, true, false}}, {0x9E, false, false, {14, 9, false, false}},
      {0x07, true, true, {7, 0, false, false}},  {0x0F, true, true, {15, 0, false, false}},
      {0x01, true, true, {7, 0, false, true}},   {0x09, true, true, {15, 0, false, true}},
      {0x70, true, true, {0, 7, false, false}},  {0xF0, true, false, {0, 15, false, false}},
      {0x00, true, true, {0, 0, false, false}},  {0x87, true, true, {7, 0, true, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LookOf(c.attr, c.mono, c.blink_enabled), c.look)
        << std::hex << int(c.attr) << " mono " << c.mono << " blink " << c.blink_enabled;
  }
}

// Width and height stay 0 unless the whole picture was decoded, so the size checks fail first on a
// bad PNG. Pixels are stored row by row, three bytes each.
struct Decoded {
  png_uint_32 width = 0, height = 0;
  std::vector<uint8_t> rgb;
  Rgb At(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * width + size_t(x)) * 3];
    return {p[0], p[1], p[2]};
  }
};

Decoded DecodePng(const std::vector<uint8_t>& png) {
  Decoded d;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return d;
  // The format has to be set between the two read calls: it decides both what PNG_IMAGE_SIZE
  // returns and what the second call converts the pixels to.
  image.format = PNG_FORMAT_RGB;
  d.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr)) return d;
  d.width = image.width;
  d.height = image.height;
  return d;
}

MATCHER_P(IsColour, index, "") {
  const Rgb& want = kPcPalette[index];
  return arg.r == want.r && arg.g == want.g && arg.b == want.b;
}

TEST(DumpPng, SizeAndColours) {
  ScreenSnapshot s = KnownScreen();
  // Cells are 8 by 16 pixels, so row 10 starts at y = 160 and column n at x = 8n. The samples at y
  // = 168 fall in the middle of the cell.
  s.Put(10, 0, 0xDB, 0x1E);  // full block: yellow everywhere in the cell
  s.Put(10, 1, ' ', 0x1E);   // blank: blue everywhere
  s.Put(10, 2, 0xDB, 0x8C);  // blinking: drawn in its visible phase
  s.Put(10, 3, '_', 0x07);
  Decoded d = DecodePng(DumpPng(s));
  // 80 columns of 8 pixels and 25 rows of 16. The 50-row screen below keeps the cell height and
  // grows to 800 instead.
  ASSERT_EQ(d.width, 640u);
  ASSERT_EQ(d.height, 400u);
  EXPECT_THAT(d.At(3, 168), IsColour(14));
  EXPECT_THAT(d.At(8 + 3, 168), IsColour(1));
  EXPECT_THAT(d.At(16 + 3, 168), IsColour(12));
  EXPECT_THAT(d.At(24 + 3, 160), IsColour(0)) << "the top of '_' is background";
  EXPECT_THAT(d.At(24 + 3, 160 + 13), IsColour(7)) << "the stroke of '_' is foreground";

  ScreenSnapshot tall = ScreenSnapshot::Blank(50);
  Decoded t = DecodePng(DumpPng(tall));
  EXPECT_EQ(t.width, 640u);
  EXPECT_EQ(t.height, 800u);
}

TEST(DumpPng, CursorOnlyWhenAsked) {
  ScreenSnapshot s = ScreenSnapshot::Blank(25);
  s.cursor_row = 2;
  s.cursor_col = 5;
  s.cursor_shape = 0x0607;  // CGA-style underline: dot rows 12..15 on VGA
  // The sample column lies inside cell 5, which spans x = 40 to 47. Dot row 14 is within the
  // underline, and row 11 is the last one above it.
  const int x = 5 * 8 + 4, y = 2 * 16;
  Decoded plain = DecodePng(DumpPng(s));
  EXPECT_THAT(plain.At(x, y + 14), IsColour(0));
  Decoded with = DecodePng(DumpPng(s, {true}));
  EXPECT_THAT(with.At(x, y + 14), IsColour(7));
  EXPECT_THAT(with.At(x, y + 11), IsColour(0));
  // A hidden cursor stays out of the picture even when the caller asks for it.
  s.cursor_visible = false;
  Decoded hidden = DecodePng(DumpPng(s, {true}));
  EXPECT_THAT(hidden.At(x, y + 14), IsColour(0));
}

// A console font whose glyph g has every row set to g, so a picture's glyph
// tells which font glyph it came from. `table` lists the code points of each
// glyph; {kSeq, ...} puts the rest in a sequence, which names no single
// character.
constexpr char32_t kSeq = 0xFFFE;
using FontTable = std::map<int, std::vector<char32_t>>;

// A four-byte header (magic, mode, height) comes first, then 256 glyphs, then the optional table.
// Mode 0x02 announces the table; a null `table` gives a font without one.
std::string Psf1(int height, const FontTable* table) {
  std::string f = {0x36, 0x04, char(table ? 0x02 : 0x00), char(height)};
  for (int g = 0; g < 256; ++g) f += std::string(size_t(height), char(g));
  if (!table) return f;
  auto u16 = [&f](uint32_t u) { f += {char(u & 0xFF), char(u >> 8)}; };
  for (int g = 0; g < 256; ++g) {
    auto it = table->find(g);
    if (it != table->end())
      for (char32_t cp : it->second) u16(cp);
    // Every glyph gets its end mark, even with no characters listed, because a reader finds the
    // glyph number by counting these marks.
    u16(0xFFFF);
  }
  return f;
}

std::string Psf2(const FontTable& table) {
  // The magic and seven 32-bit numbers, low byte first, make a header of 4 + 28 = 32 bytes. Unlike
  // the older format, the table is in UTF-8, with 0xFE starting a sequence and 0xFF ending a
  // glyph's list.
  std::string f = "\x72\xB5\x4A\x86";
  auto u32 = [&f](uint32_t v) {
    for (int i = 0; i < 4; ++i) f += char(v >> (8 * i) & 0xFF);
  };
  for (uint32_t v : {0u, 32u, 1u, 256u, 16u, 16u, 8u}) u32(v);  // version, header, table, count, bytes, h, w
  for (int g = 0; g < 256; ++g) f += std::string(16, char(g));
  for (int g = 0; g < 256; ++g) {
    auto it = table.find(g);
    if (it != table.end())
      for (char32_t cp : it->second) {
        // The sequence mark is a single raw byte; encoded as UTF-8 it would become three and be
        // taken for a character.
        if (cp == kSeq) {
          f += '\xFE';
        } else {
          common::AppendUtf8(f, cp);
        }
      }
    f += '\xFF';
  }
  return f;
}

std::string WriteGz(const rig::TempDir& dir, const std::string& name, const std::string& bytes) {
  std::string path = (dir / name).string();
  gzFile f = gzopen(path.c_str(), "wb");
  gzwrite(f, bytes.data(), unsigned(bytes.size()));
  // Closing flushes the compressed data, so the file is complete when the path is returned.
  gzclose(f);
  return path;
}

// The font glyph a byte of the PC font came from (its rows all equal).
int GlyphOf(const PcFont& font, uint8_t code) { return font[size_t(code) * kFontHeight]; }

TEST(ScreenFont, EachByteFromTheFirstFontWithItsCharacter) {
  rig::TempDir dir;
  // PSF2, gzipped: 'A'; ▶ for the ► the PC shows at 0x10; 'B' only in a sequence.
  const FontTable first = {{1, {U'A'}}, {2, {0x25B6}}, {3, {U'x', kSeq, U'B', 0x0301}}};
  // PSF1: 'B', and an 'A' that comes too late.
  const FontTable second = {{7, {U'B'}}, {8, {U'A'}}, {9, {U' '}}};
  std::string a = WriteGz(dir, "first.psfu.gz", Psf2(first));
  dir.Write("second.psf", Psf1(16, &second));
  std::string b = (dir / "second.psf").string();
  dir.Write("plain.psf", Psf1(16, nullptr));
  std::string plain = (dir / "plain.psf").string();

  PcFont font{};
  ASSERT_EQ(BuildPcFont({a, b}, font), "");
  EXPECT_EQ(GlyphOf(font, 'A'), 1);
  EXPECT_EQ(GlyphOf(font, 0x10), 2);
  // An 'x' listed before the sequence mark counts as the glyph's character, while the 'B' after it
  // does not, so 'B' is taken from glyph 7 of the second font.
  EXPECT_EQ(GlyphOf(font, 'x'), 3);
  EXPECT_EQ(GlyphOf(font, 'B'), 7);
  EXPECT_EQ(GlyphOf(font, 0xFF), 9) << "no-break space drawn as a space";
  EXPECT_EQ(GlyphOf(font, 'C'), 0) << "in no font: blank";
  // A font without a table is in CP437 order; byte 0 is blank all the same.
  ASSERT_EQ(BuildPcFont({a, plain}, font), "");
  EXPECT_EQ(GlyphOf(font, 'A'), 1);
  EXPECT_EQ(GlyphOf(font, 'C'), 'C');
  EXPECT_EQ(GlyphOf(font, 0xE0), 0xE0);
  EXPECT_EQ(GlyphOf(font, 0), 0);
}

TEST(ScreenFont, BrokenOrMissingFontsAreOneLineNamingThePath) {
  rig::TempDir dir;
  const FontTable table = {{1, {U'A'}}};
  std::string full = Psf2(table);
  struct Case {
    const char* name;
    std::string bytes;
    const char* says;
  };
  // The cuts fall in different parts of the file: 20 bytes end inside the 32-byte header, 100
  // bytes of glyphs end inside glyph 6, and three table bytes cover the entries of glyphs 0 and 1
  // only. The PSF1 cut leaves half of a 16-bit table entry.
  const Case cases[] = {
      {"short.psf", full.substr(0, 20), "truncated"},
      {"noglyphs.psf", full.substr(0, 32 + 100), "truncated glyphs"},
      {"notable.psf", full.substr(0, 32 + 256 * 16 + 3), "truncated Unicode table"},
      {"psf1.psf", Psf1(16, &table).substr(0, 4 + 256 * 16 + 1), "truncated Unicode table"},
      {"text.psf", "hello, no font here", "not a PSF font"},
      {"tall.psf", Psf1(14, nullptr), "8x16"},
  };
  PcFont font{};
  for (const Case& c : cases) {
    dir.Write(c.name, c.bytes);
    std::string path = (dir / c.name).string();
    std::string error = BuildPcFont({path}, font);
    EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.name << ": " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
  }
  std::string missing = (dir / "none.psf.gz").string();
  std::string error = BuildPcFont({missing}, font);
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

// The console fonts the pictures use by default hold every PC character.
TEST(ScreenFont, DefaultFontsHoldTheWholePcSet) {
  // The default fonts have to be installed on the machine that runs this, as a missing font is an
  // error.
  PcFont font{};
  ASSERT_EQ(BuildPcFont(PcFontPaths(), font), "");
  for (int code = 1; code < 256; ++code) {
    // Blank characters have no dots by nature and would fail the check below.
    if (IsBlankChar(uint8_t(code))) continue;
    bool dots = false;
    for (int y = 0; y < kFontHeight; ++y) {
      const int cell = code * kFontHeight + y;
      dots |= font[size_t(cell)] != 0;
    }
    EXPECT_TRUE(dots) << "no glyph for " << std::hex << code;
  }
  auto rows = [&font](uint8_t code) {
    return std::vector<uint8_t>(font.begin() + code * kFontHeight, font.begin() + (code + 1) * kFontHeight);
  };
  EXPECT_EQ(rows(0xDB), std::vector<uint8_t>(16, 0xFF));  // full block
  EXPECT_EQ(rows(' '), std::vector<uint8_t>(16, 0x00));
  const std::vector<uint8_t> double_line = rows(0xCD), single_line = rows(0xC4);
  // 0xFF is a row with all eight dots set, so the lines must reach both edges of the cell and join
  // with their neighbours. The counts also tell the double line from the single one.
  EXPECT_EQ(std::count(double_line.begin(), double_line.end(), 0xFF), 2);
  EXPECT_EQ(std::count(single_line.begin(), single_line.end(), 0xFF), 1);
}

TEST(DumpFiles, ByExtension) {
  rig::TempDir dir;
  ScreenSnapshot s = KnownScreen();
  EXPECT_EQ(WriteScreenDump(s, (dir / "screen.txt").string()), "");
  EXPECT_EQ(dir.Read("screen.txt"), DumpText(s));
  // The extension is matched without regard to case.
  EXPECT_EQ(WriteScreenDump(s, (dir / "SCREEN.ANS").string()), "");
  EXPECT_EQ(dir.Read("SCREEN.ANS"), DumpAnsi(s));
  EXPECT_EQ(WriteScreenDump(s, (dir / "screen.png").string()), "");
  // The PNG signature has one byte before these three letters.
  EXPECT_EQ(dir.Read("screen.png").substr(1, 3), "PNG");

  std::string bad = WriteScreenDump(s, (dir / "screen.bmp").string());
  EXPECT_NE(bad.find(".txt, .ans or .png"), std::string::npos) << bad;
  std::string missing = WriteScreenDump(s, (dir / "no/such/dir/screen.txt").string());
  EXPECT_NE(missing.find("cannot write"), std::string::npos) << missing;
  EXPECT_EQ(missing.find('\n'), std::string::npos) << "one line";
}

TEST(DumpFiles, KeysOutIsTheCharacterOfEachKey) {
  // The character is the low byte of each key word: 0x314E gives 0x4E, 'N', and 0x1C0D gives CR. A
  // key without a character, 0x3B00, still yields a NUL, which is why the expected string needs
  // its explicit length of 3.
  EXPECT_EQ(KeysOut({0x314E, 0x1C0D, 0x3B00}), std::string("N\r\0", 3));
  EXPECT_EQ(KeysOut({}), "");
}

}  // namespace
}  // namespace host
