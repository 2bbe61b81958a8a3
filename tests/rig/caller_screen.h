// The caller's terminal: the bytes the door sent, fed to libvterm, read back
// as cells.
#pragma once
#include <memory>
#include <string>
#include <string_view>

struct VTerm;
struct VTermScreen;

namespace rig {

class CallerScreen {
 public:
  explicit CallerScreen(int rows = 25, int cols = 80);
  ~CallerScreen();
  CallerScreen(const CallerScreen&) = delete;
  CallerScreen& operator=(const CallerScreen&) = delete;

  // Bytes as the door sent them, code page 437.
  void Feed(std::string_view cp437);
  // Row `row` (0-based) as UTF-8, trailing blanks removed.
  std::string Row(int row) const;
  // The character at a cell (0-based), as a Unicode code point.
  uint32_t Char(int row, int col) const;
  // The PC attribute the cell shows (background << 4 | foreground, bit 7 blink,
  // bold as the bright foreground bit), from the ANSI colour indexes.
  uint8_t Attr(int row, int col) const;
  int CursorRow() const;
  int CursorCol() const;
  // Column (0-based) of the first occurrence of `needle` in row `row`, or -1.
  int Find(int row, std::string_view needle) const;

 private:
  int cols_;
  VTerm* vt_;
  VTermScreen* screen_;
};

}  // namespace rig
