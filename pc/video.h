// The video adapter: text modes 2, 3 (colour, B800h) and 7 (monochrome,
// B000h) with 25, 43 or 50 rows, the int 10h services, and the state a
// console needs to draw the screen. Text video memory is plain bytes in the
// machine's memory (character, attribute; 80 columns a row).
#pragma once
#include <cstdint>

#include "pc/cpu.h"

namespace pc {

class Machine;

enum class Adapter { kVga, kEga, kMda };

class Video {
 public:
  Video(Machine& m, Adapter adapter);

  void Int10(Regs& r);

  // Sets a text mode (2, 3 or 7); clears the screen, 25 rows.
  void SetMode(int mode);
  // 25, 43 or 50 rows (43 on EGA, 50 on VGA) in the current mode.
  void SetRows(int rows);

  int Mode() const;
  int Columns() const { return 80; }
  int Rows();  // from the rows byte at 0040:0084
  bool Mono() const;
  // Start of the displayed page in memory: pairs of (character, attribute).
  uint8_t* Text();
  uint32_t TextLinear();

  int CursorRow();  // 0-based, page 0
  int CursorCol();
  void SetCursor(int row, int col);
  uint16_t CursorShape();  // start line << 8 | end line; bit 13 of start = hidden
  bool CursorVisible();

  uint8_t Border() const { return border_; }
  bool BlinkEnabled();      // attribute bit 7 blinks (true) or selects a bright background
  bool RefreshOn() const { return refresh_on_; }
  Adapter adapter() const { return adapter_; }

  // Incremented by every change made through the video services; direct
  // writes to video memory do not count, so consoles compare cells as well.
  uint64_t Changes() const { return changes_; }

 private:
  Machine& m_;
  Adapter adapter_;
  uint8_t border_ = 0;
  bool refresh_on_ = true;
  uint64_t changes_ = 0;
};

}  // namespace pc
