/*
 * Plays the terminal at the far end of the line and lets tests read what it shows. Feed turns the
 * code page 437 bytes into UTF-8 and hands them to libvterm, which keeps the screen, colours and
 * cursor. The remaining methods only query that state, so their results reflect everything fed so
 * far.
 */
#include "tests/rig/caller_screen.h"

#include <vterm.h>

#include "common/text.h"

namespace rig {

CallerScreen::CallerScreen(int rows, int cols) : cols_(cols) {
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  // libvterm needs this reset before the screen is used; 1 asks for a hard reset.
  vterm_screen_reset(screen_, 1);
}

// The screen belongs to the terminal and is freed with it.
CallerScreen::~CallerScreen() { vterm_free(vt_); }

void CallerScreen::Feed(std::string_view cp437) {
  // What a UTF-8 terminal shows of the PC's bytes; controls and ESC act.
  std::string utf8 = common::Cp437ToUtf8(cp437, common::Cp437Controls::kPassThrough);
  vterm_input_write(vt_, utf8.data(), utf8.size());
}

uint32_t CallerScreen::Char(int row, int col) const {
  VTermScreenCell cell;
  if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell)) return ' ';
  // A cell that was never written has 0 as its first code point and is reported as a blank.
  return cell.chars[0] ? cell.chars[0] : ' ';
}

std::string CallerScreen::Row(int row) const {
  std::string out;
  for (int c = 0; c < cols_; ++c) common::AppendUtf8(out, char32_t(Char(row, c)));
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

uint8_t CallerScreen::Attr(int row, int col) const {
  VTermScreenCell cell;
  if (!vterm_screen_get_cell(screen_, VTermPos{row, col}, &cell)) return 0x07;
  // ANSI colour order to PC order: swap red and blue.
  auto pc_colour = [](int ansi) { return ((ansi & 1) << 2) | (ansi & 2) | ((ansi & 4) >> 2); };
  // Default colours count as light grey on black. Bold ANSI yellow (3) on ANSI blue (4) becomes 6
  // | 8 = 14 on 1, which is attribute 1Eh.
  int fg = 7, bg = 0;
  if (VTERM_COLOR_IS_INDEXED(&cell.fg) && !VTERM_COLOR_IS_DEFAULT_FG(&cell.fg)) fg = pc_colour(cell.fg.indexed.idx & 7);
  if (VTERM_COLOR_IS_INDEXED(&cell.bg) && !VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) bg = pc_colour(cell.bg.indexed.idx & 7);
  if (VTERM_COLOR_IS_INDEXED(&cell.fg) && cell.fg.indexed.idx >= 8) fg |= 8;
  if (cell.attrs.bold) fg |= 8;
  uint8_t a = uint8_t(bg << 4 | fg);
  if (cell.attrs.blink) a |= 0x80;
  return a;
}

int CallerScreen::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row;
}

int CallerScreen::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col;
}

int CallerScreen::Find(int row, std::string_view needle) const {
  // Compare cell by cell, so multi-byte glyphs count as one column.
  std::u32string cells;
  for (int c = 0; c < cols_; ++c) cells += char32_t(Char(row, c));
  std::u32string want = common::Utf8CodePoints(needle);
  size_t at = cells.find(want);
  return at == std::u32string::npos ? -1 : int(at);
}

}  // namespace rig
