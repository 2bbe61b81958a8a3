/*
 * Copies the adapter's state into a snapshot that stays valid after the program changes the
 * screen, and decodes attribute bytes into colours. LookOf holds the rules for both adapter kinds,
 * so the dump forms that show colours agree on a cell's look.
 */
#include <algorithm>

#include "host/dumps/dump.h"
#include "pc/video.h"

namespace host {

namespace {
constexpr int kMaxRows = 50;
namespace attr_bit {
constexpr uint8_t kIntensity = 0x08, kBlink = 0x80;
}  // namespace attr_bit
}  // namespace

const Rgb kPcPalette[16] = {
    {0, 0, 0},     {0, 0, 170},     {0, 170, 0},    {0, 170, 170},   {170, 0, 0},   {170, 0, 170},
    {170, 85, 0},  {170, 170, 170}, {85, 85, 85},   {85, 85, 255},   {85, 255, 85}, {85, 255, 255},
    {255, 85, 85}, {255, 85, 255},  {255, 255, 85}, {255, 255, 255},
};

ScreenSnapshot ScreenSnapshot::Of(pc::Video& video) {
  ScreenSnapshot s;
  // The rows byte is ordinary memory the program may overwrite; never read
  // past what an adapter can show.
  s.rows = std::clamp(video.Rows(), 1, kMaxRows);
  s.columns = video.Columns();
  const uint8_t* text = video.Text();
  s.cells.assign(text, text + size_t(s.rows * s.columns) * 2);
  s.cursor_row = video.CursorRow();
  s.cursor_col = video.CursorCol();
  s.cursor_visible = video.CursorVisible();
  s.cursor_shape = video.CursorShape();
  s.blink_enabled = video.BlinkEnabled();
  s.mono = video.Mono();
  s.border = video.Border();
  s.refresh_on = video.RefreshOn();
  return s;
}

ScreenSnapshot ScreenSnapshot::Blank(int rows) {
  ScreenSnapshot s;
  s.rows = rows;
  s.cells.resize(size_t(rows * s.columns) * 2);
  for (size_t i = 0; i < s.cells.size(); i += 2) {
    s.cells[i] = ' ';
    s.cells[i + 1] = 0x07;
  }
  return s;
}

// Only the right edge is checked: the row must exist and the column must not be negative.
void ScreenSnapshot::Write(int row, int col, const std::string& text, uint8_t attr) {
  for (unsigned char c : text) {
    if (col >= columns) break;
    Put(row, col++, c, attr);
  }
}

CellLook LookOf(uint8_t attr, bool mono, bool blink_enabled) {
  CellLook look;
  bool high_bit = (attr & attr_bit::kBlink) != 0;
  look.blink = blink_enabled && high_bit;
  if (!mono) {
    look.fg = attr & 0x0F;
    // 0x9E is yellow (14) on blue (1), blinking; with blinking off the background is 9, bright
    // blue.
    look.bg = blink_enabled ? (attr >> 4) & 0x07 : attr >> 4;
    return look;
  }
  // Monochrome: only a few attribute patterns mean something.
  bool bright = (attr & attr_bit::kIntensity) != 0;
  // The mask drops the blink and intensity bits, so 0x08, 0x80 and 0x88 are as invisible as 0x00.
  switch (attr & 0x77) {
    case 0x00:  // invisible
      look.fg = look.bg = 0;
      break;
    case 0x70:  // reverse video
      look.fg = 0;
      look.bg = !blink_enabled && high_bit ? 15 : 7;
      break;
    default:
      look.fg = bright ? 15 : 7;
      look.bg = 0;
      // 0x09 gives bright underlined text; the background bits play no part here, so 0x71 is
      // underlined on black too.
      look.underline = (attr & 0x07) == 0x01;
      break;
  }
  return look;
}

}  // namespace host
