// The video adapter: text modes 2, 3 (colour, B800h) and 7 (monochrome,
// B000h) with 25, 43 or 50 rows, the int 10h services, and the state a
// console needs to draw the screen. Text video memory is plain bytes in the
// machine's memory (character, attribute; 80 columns a row).
//
// The adapter's own registers (mode, rows, cursor, border, blink, refresh)
// live here; the BIOS data area holds the BIOS's copies, written on every
// change, so a program that pokes the data area does not change the picture,
// as on the real machine.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "pc/adapter.h"
#include "pc/cpu.h"
#include "pc/io_bus.h"

namespace pc {

class Machine;

// Display combination codes (int 10h 1Ah).
namespace dcc {
constexpr uint8_t kNone = 0x00, kMda = 0x01, kEgaColour = 0x04, kVgaColour = 0x08;
}  // namespace dcc

// A rectangle of the screen, 0-based rows and columns, inclusive.
struct TextRect {
  int top, left, bottom, right;
};

enum class ScrollDirection { kUp, kDown };

class Video : public IoDevice {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kPages = 8;
  static constexpr uint16_t kColourStatusPort = 0x3DA, kMonoStatusPort = 0x3BA;

  Video(Machine& m, Adapter adapter);

  void Int10(Regs& r);

  enum class Clear { kYes, kNo };
  // Sets a text mode (2, 3 or 7) as int 10h 00h does: 25 rows, cursor home,
  // default cursor shape, border 0, blinking on, refresh on. Modes the
  // adapter cannot show are ignored; the MDA shows mode 7 whatever is asked.
  void SetMode(int mode, Clear clear = Clear::kYes);
  // 25, 43 or 50 rows in the current mode by loading the font that gives
  // them (43 on EGA, 50 on VGA); counts the adapter cannot show are ignored.
  void SetRows(int rows);

  int Mode() const { return mode_; }
  int Columns() const { return kColumns; }
  int Rows() const { return rows_; }
  int CharHeight() const { return char_height_; }
  // Mode 7: memory at B000h.
  bool Mono() const { return mode_ == 7; }
  // Start of the displayed page in memory: pairs of (character, attribute).
  uint8_t* Text();
  uint32_t TextLinear() const;
  // Bytes of text memory at TextLinear() (32K colour and VGA, 4K MDA).
  size_t TextBytes() const;

  // The hardware cursor of page 0, 0-based.
  int CursorRow() const { return cursor_[0].row; }
  int CursorCol() const { return cursor_[0].col; }
  void SetCursor(int row, int col) { SetCursorOf(0, row, col); }
  uint16_t CursorShape() const { return cursor_shape_; }  // start line << 8 | end line
  void SetCursorShape(uint16_t shape);
  // Hidden by bit 5 of the start line, or by a start line below the end line.
  bool CursorVisible() const;

  uint8_t Border() const { return border_; }
  // Attribute bit 7 blinks (true) or selects a bright background (false).
  bool BlinkEnabled() const { return blink_; }
  bool RefreshOn() const { return refresh_on_; }
  Adapter adapter() const { return adapter_; }

  // Scrolls a rectangle (clipped to the screen) by `lines`, filling the rows
  // that come free with blanks in `attr`; 0 lines or more than the rectangle
  // holds blanks it all. int 10h 06h/07h.
  void Scroll(ScrollDirection dir, int lines, uint8_t attr, TextRect rect);
  // Blank cells in `attr` over `bytes` (even) of text memory at `p`.
  static void FillBlank(uint8_t* p, size_t bytes, uint8_t attr);

  // Incremented by every change made through the video services; direct
  // writes to video memory do not count, so consoles compare cells as well.
  uint64_t Changes() const { return changes_; }

  // The input status register (3DAh colour, 3BAh mono): retrace bits that
  // change from one read to the next, so retrace waits end.
  uint8_t In(uint16_t port) override;
  void Out(uint16_t port, uint8_t value) override;

 private:
  struct CursorPos {
    int row = 0, col = 0;
  };

  bool Colour() const { return adapter_ != Adapter::kMda; }
  bool Vga() const { return adapter_ == Adapter::kVga; }
  int ScanLines() const { return scan_lines_; }
  void LoadFont(int char_height);
  void SetCursorOf(int page, int row, int col);
  void SetBlink(bool blink);
  // Offset of a page's text in TextLinear(), or -1 when the page lies outside
  // video memory.
  long PageOffset(int page) const;
  uint8_t* Cell(int page, int row, int col);
  void WriteCells(int page, uint8_t ch, const uint8_t* attr, int count);
  void Teletype(uint8_t ch);
  void Beep();
  void Changed() { ++changes_; }
  void SyncBda();
  void StateTable(Regs& r);

  void CharGenerator(Regs& r);
  void Alternate(Regs& r);
  void Palette(Regs& r);

  Machine& m_;
  Adapter adapter_;
  int mode_ = 3;
  int rows_ = 25;
  int char_height_ = 16;
  int scan_lines_ = 400;       // of the current mode
  int next_scan_lines_ = 400;  // chosen with 12h BL=30h for the next mode set
  std::array<CursorPos, kPages> cursor_{};
  uint16_t cursor_shape_ = 0x0607;
  uint8_t border_ = 0;
  bool blink_ = true;
  bool refresh_on_ = true;
  uint32_t status_reads_ = 0;
  uint64_t changes_ = 0;
};

}  // namespace pc
