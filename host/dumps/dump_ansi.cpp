#include <array>
#include <cstring>

#include "common/text.h"
#include "host/dumps/dump.h"

namespace host {

namespace {

// ANSI colour numbers of the PC colours 0..7 (the PC has blue where ANSI
// has red).
constexpr std::array<char, 8> kAnsiDigit = {'0', '4', '2', '6', '1', '5', '3', '7'};

// Full SGR state each time, so no viewer has to get partial changes right.
// Bright foregrounds are bold (what ANSI art viewers and terminals agree on);
// bright backgrounds are 100-107.
std::string Sgr(const CellLook& look) {
  std::string s = "\x1b[0";
  if (look.fg >= 8) s += ";1";
  if (look.underline) s += ";4";
  if (look.blink) s += ";5";
  s += ";3";
  s += kAnsiDigit[look.fg & 7];
  s += look.bg >= 8 ? ";10" : ";4";
  s += kAnsiDigit[look.bg & 7];
  s += 'm';
  return s;
}

// Screen codes that ANSI viewers would act on rather than show (bell,
// backspace, tab, line feed, form feed, carriage return, end of file,
// escape) are written as the nearest glyph that is safe.
char SafeCp437(uint8_t ch) {
  switch (ch) {
    case 0x00: return ' ';
    case 0x07: return char(0xF9);  // bullet -> small bullet
    case 0x08: return char(0xDB);  // inverse bullet -> block
    case 0x09: return 'o';         // circle
    case 0x0A: return char(0xDB);  // inverse circle -> block
    case 0x0C: return '+';         // female sign
    case 0x0D: return 0x0E;        // note -> double note
    case 0x1A: return '>';         // right arrow
    case 0x1B: return '<';         // left arrow
    default: return char(ch);
  }
}

bool Shows(const ScreenSnapshot& s, int row, int col) {
  CellLook look = LookOf(s.Attr(row, col), s.mono, s.blink_enabled);
  return !IsBlankChar(s.Char(row, col)) || look.bg != 0 || look.underline;
}

int RowLength(const ScreenSnapshot& s, int row) {
  int len = s.columns;
  while (len > 0 && !Shows(s, row, len - 1)) --len;
  return len;
}

void PutLe16(std::string& out, unsigned v) {
  out += char(v & 0xFF);
  out += char(v >> 8 & 0xFF);
}

std::string SauceRecord(const ScreenSnapshot& s, size_t file_size) {
  std::string r = "SAUCE00";
  r += std::string(35 + 20 + 20, ' ');  // title, author, group
  r += std::string(8, ' ');             // date
  for (int i = 0; i < 4; ++i) r += char(file_size >> (8 * i) & 0xFF);
  r += char(1);  // data type: character
  r += char(1);  // file type: ANSi
  PutLe16(r, unsigned(s.columns));
  PutLe16(r, unsigned(s.rows));
  PutLe16(r, 0);
  PutLe16(r, 0);
  r += char(0);     // no comment lines
  r += char(0x02);  // flags: 8-dot letter spacing; blink as blink
  std::string font = "IBM VGA";
  font.resize(22, '\0');
  r += font;
  return r;
}

}  // namespace

std::string DumpAnsi(const ScreenSnapshot& s, const AnsiOptions& options) {
  const bool terminal = options.row_end == AnsiRows::kTerminal;
  int last_row = s.rows - 1;
  while (last_row >= 0 && RowLength(s, last_row) == 0) --last_row;

  std::string out;
  CellLook pen;
  bool have_pen = false;  // the viewer's colours are unknown at the start of a row
  bool previous_full = false;
  for (int row = 0; row <= last_row; ++row) {
    int len = RowLength(s, row);
    // After a full row the cursor waits at its end (VT) or already stands on
    // the next row (ANSI.SYS); one cell written here puts both in the same
    // place before the CR LF.
    if (!terminal && previous_full && len == 0) len = 1;
    for (int col = 0; col < len; ++col) {
      CellLook look = LookOf(s.Attr(row, col), s.mono, s.blink_enabled);
      if (!have_pen || look != pen) {
        out += Sgr(look);
        pen = look;
        have_pen = true;
      }
      uint8_t ch = s.Char(row, col);
      if (options.charset == AnsiCharset::kUtf8) {
        out += common::Cp437ToUtf8(std::string(1, char(ch)), common::Cp437Controls::kGlyphs);
      } else {
        out += SafeCp437(ch);
      }
    }
    previous_full = len == s.columns;
    if (terminal) {
      out += "\x1b[0m\r\n";
      have_pen = false;
    } else if (row < last_row && !previous_full) {
      out += "\r\n";
    }
  }
  if (!terminal) out += "\x1b[0m";
  if (options.sauce) {
    size_t size = out.size();
    out += '\x1a';
    out += SauceRecord(s, size);
  }
  return out;
}

}  // namespace host
