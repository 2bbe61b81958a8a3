// The text console of the program's run-time library (the CRT unit): a window
// on the screen, a cursor, the text attribute, clearing, TTY writes with
// scrolling, key tests, delays and the speaker. Text goes straight into video
// memory; the cursor is the adapter's hardware cursor of page 0, moved once
// per write call.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace pc {

class Machine;
class Video;

// Text modes for TextMode.
constexpr int kBW80 = 2, kCO80 = 3, kMono = 7, kFont8x8 = 0x100;

class Crt {
 public:
  explicit Crt(Machine& m);

  // Screen coordinates, 1-based, inclusive; the cursor goes to the window's
  // top left. A window that does not fit the screen is ignored.
  void Window(int x1, int y1, int x2, int y2);
  // Window-relative, 1-based; ignored outside the window.
  void GotoXY(int x, int y);
  int WhereX();
  int WhereY();
  int WindMinX() const { return win_x1_; }
  int WindMinY() const { return win_y1_; }
  int WindMaxX() const { return win_x2_; }
  int WindMaxY() const { return win_y2_; }
  // The screen's size in the current video mode.
  int ScreenWidth() const;
  int ScreenHeight() const;

  uint8_t TextAttr() const { return attr_; }
  void SetTextAttr(uint8_t a) { attr_ = a; }
  // Colours 0-15; 16 and above also set the blink bit (128).
  void TextColor(int colour);
  void TextBackground(int colour);

  void ClrScr();
  void ClrEol();
  // Sets a text mode (kBW80, kCO80, kMono, plus kFont8x8 for 43/50 rows);
  // resets the window to the whole screen, the attribute to 07h, and clears.
  void TextMode(int mode);
  int LastMode() const { return last_mode_; }

  // Writes with the TTY controls: BEL sounds, BS moves left, LF moves down
  // (scrolling the window), CR returns to the window's left edge.
  void Write(char c);
  void Write(std::string_view s);
  void WriteLn(std::string_view s = {});
  // WriteLn of a line meant for the sysop alone: it also goes to the console
  // device as a message of its own, for a console without a screen.
  void SysopLine(std::string_view s);

  bool KeyPressed();
  // One character; an extended key reads as 0, then its scan code.
  char ReadKey();

  void Delay(int ms);
  void Sound(int hz);
  void NoSound();

  // The BEL tone.
  static constexpr int kBellHz = 800, kBellMs = 50;

 private:
  Video& video();
  // Puts the characters at the cursor, moving the cursor (0-based screen
  // position) without touching the hardware cursor.
  void Put(std::string_view s, int& row, int& col);
  // A line feed at `row`; `rest` is what the write still has to put.
  void LineFeed(int& row, std::string_view rest);
  // Where Put writes the cells of `row`: video memory, or the newest held
  // row while scrolls are held back.
  uint8_t* RowCells(uint8_t* text, int row);
  // Makes the scrolls held back so far (one at least), with the rows they
  // brought.
  void ReleaseScrolls();
  void Bell();

  Machine& m_;
  int win_x1_ = 1, win_y1_ = 1, win_x2_ = 80, win_y2_ = 25;
  uint8_t attr_ = 0x07;
  int last_mode_ = kCO80;
  int pending_scan_ = -1;
  // A window as wide as the screen scrolls at each line feed on its last
  // line. Put holds such scrolls back while it runs (not on a reference
  // machine): the rows they bring in are written here, and one move of the
  // window at the end of the write (or before the bell's wait) leaves video
  // memory as the scrolls one by one would.
  static constexpr int kHeldScrollsMax = 8;
  int held_scrolls_ = 0;
  std::array<uint8_t, size_t(kHeldScrollsMax) * 160> held_rows_{};
};

}  // namespace pc
