/*
 * Trims each row by its characters alone, so coloured blanks at the end go too, and an empty row
 * still gives its newline.
 */
#include "common/text.h"
#include "host/dumps/dump.h"

namespace host {

std::string DumpText(const ScreenSnapshot& s) {
  std::string out;
  std::string row_chars;
  for (int row = 0; row < s.rows; ++row) {
    int len = s.columns;
    while (len > 0 && IsBlankChar(s.Char(row, len - 1))) --len;
    row_chars.clear();
    for (int col = 0; col < len; ++col) row_chars += char(s.Char(row, col));
    out += common::Cp437ToUtf8(row_chars, common::Cp437Controls::kGlyphs);
    out += '\n';
  }
  return out;
}

}  // namespace host
