// Pictures of the local screen and the other things written at exit: a
// snapshot of the video state, its cells' colours, and the .txt, .ans and
// .png forms of it; the keys left in the BIOS buffer. Pure functions over
// the snapshot, so they need no terminal.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pc {
class Video;
}

namespace host {

// What the adapter shows: the displayed page's cells and the state that
// decides how they look.
struct ScreenSnapshot {
  int rows = 25;
  int columns = 80;
  std::vector<uint8_t> cells;  // (character, attribute) pairs, row by row
  int cursor_row = 0, cursor_col = 0;
  bool cursor_visible = true;
  uint16_t cursor_shape = 0x0607;  // start line << 8 | end line
  bool blink_enabled = true;       // attribute bit 7 blinks, else bright background
  bool mono = false;
  uint8_t border = 0;
  bool refresh_on = true;

  static ScreenSnapshot Of(pc::Video& video);
  // A blank screen of `rows` rows in light grey on black.
  static ScreenSnapshot Blank(int rows = 25);

  uint8_t Char(int row, int col) const { return cells[size_t(row * columns + col) * 2]; }
  uint8_t Attr(int row, int col) const { return cells[size_t(row * columns + col) * 2 + 1]; }
  void Put(int row, int col, uint8_t ch, uint8_t attr) {
    cells[size_t(row * columns + col) * 2] = ch;
    cells[size_t(row * columns + col) * 2 + 1] = attr;
  }
  // Writes `text` (CP437) from (row, col) on, cut at the right edge.
  void Write(int row, int col, const std::string& text, uint8_t attr);
};

// The PC's 16 colours, by index (0 black, 1 blue, ... 6 brown, ... 15 white).
struct Rgb {
  uint8_t r, g, b;
};
extern const Rgb kPcPalette[16];

// How one cell looks: PC colour indexes, blink and underline.
struct CellLook {
  uint8_t fg = 7, bg = 0;
  bool blink = false;
  bool underline = false;
  bool operator==(const CellLook&) const = default;
};
// Colour adapters: bits 0-3 foreground, 4-6 background, 7 blink or (with
// blink off) the background's intensity. Monochrome: underline, reverse,
// intensity and the invisible attributes, drawn in greys.
CellLook LookOf(uint8_t attr, bool mono, bool blink_enabled);

// A cell that shows nothing but its background.
inline bool IsBlankChar(uint8_t ch) { return ch == 0x00 || ch == 0x20 || ch == 0xFF; }

// UTF-8, one line per row ending in "\n", trailing blanks removed; the
// characters as the screen shows them (254 "■", 196 "─", 1 "☺").
std::string DumpText(const ScreenSnapshot& s);

enum class AnsiCharset {
  kCp437,  // the bytes of video memory, as ANSI viewers expect
  kUtf8,   // the glyphs in UTF-8, for a terminal
};
enum class AnsiRows {
  // No CR LF after a row that fills all 80 columns (the cursor wraps by
  // itself), which reads the same under DOS ANSI.SYS rules and VT rules.
  kViewer,
  // Every row ends with a reset and CR LF, so colours never run into the rest
  // of a wider terminal's line.
  kTerminal,
};
struct AnsiOptions {
  AnsiCharset charset = AnsiCharset::kCp437;
  AnsiRows row_end = AnsiRows::kViewer;
  bool sauce = false;  // append a SAUCE record (80 x rows, iCE colours when blink is off)
};
// The screen as text with SGR colours, from the top row to the last row that
// shows anything; ends with a reset (ESC [0m). Blinking cells use SGR 5;
// with blink off, bright backgrounds use SGR 100-107.
std::string DumpAnsi(const ScreenSnapshot& s, const AnsiOptions& options = {});

struct PngOptions {
  bool cursor = false;  // draw the cursor where the adapter shows it
};
// An 8x16-dot picture (640 x rows*16) in the PC's 16 colours; blinking
// characters in their visible phase. Returns the PNG file's bytes, or
// nothing when the screen font cannot be read (LoadPcFont says why).
std::vector<uint8_t> DumpPng(const ScreenSnapshot& s, const PngOptions& options = {});

// One byte per key left in the BIOS buffer: its character code.
std::string KeysOut(const std::vector<uint16_t>& keys);

// Writes `bytes` to `path`; "" or a one-line error.
std::string WriteFileBytes(const std::string& path, const std::string& bytes);
// Writes the screen in the form its extension names (.txt, .ans, .png,
// compared ignoring case); "" or a one-line error.
std::string WriteScreenDump(const ScreenSnapshot& s, const std::string& path);
// "" when `path` names a form WriteScreenDump writes, else a one-line error:
// checked before a run, so a bad name is not found only at its end.
std::string ScreenDumpNameError(const std::string& path);
// "" when `path` ends in .cast, the asciicast recording, else a one-line error.
std::string CastNameError(const std::string& path);

}  // namespace host
