// The local ANSI display: what the sysop's screen shows of the bytes sent to
// the caller.
#include <gtest/gtest.h>

#include <string>

#include "pc/crt.h"
#include "tests/kit_a/kit_fixture.h"

namespace kit_a_test {
namespace {

// The window of a started kit begins on screen row 3 (index 2).
constexpr int kTop = 2;

struct Shown {
  std::string row;  // the window's first row
  uint8_t attr_of_first = 0;
  int x = 0, y = 0;  // cursor, window-relative
};

// Feeds `pieces` one after the other through the local display.
Shown Show(std::initializer_list<std::string_view> pieces, int start_x = 1, int start_y = 1) {
  KitRun run;
  Shown s;
  run.Run([&](kit_a::Kit& kit) {
    pc::Crt& crt = kit.machine().crt();
    crt.GotoXY(start_x, start_y);
    for (std::string_view p : pieces) kit.LocalShow(p);
    s.x = crt.WhereX();
    s.y = crt.WhereY();
  });
  s.row = run.rig->ScreenRow(kTop + start_y - 1);
  s.attr_of_first = run.rig->ScreenAttr(kTop + start_y - 1, start_x - 1);
  return s;
}

TEST(AnsiShowChar, ColoursFromSgr) {
  struct Case {
    std::string in;
    uint8_t attr;
  };
  const Case cases[] = {
      {"\x1b[1;31mx", 0x0C},      // bright red
      {"\x1b[0;37;44mx", 0x17},   // white on blue
      {"\x1b[5;32mx", 0x82},      // blinking green
      {"\x1b[7;34;43mx", 0x16},   // reverse: blue on brown becomes brown on blue
      {"\x1b[31m\x1b[mx", 0x07},  // no parameters at all: reset
      {"\x1b[1;31;mx", 0x0C},     // a trailing empty parameter is none, not a reset
      {"\x1b[1;;31mx", 0x04},     // an empty one before digits is 0: a reset
  };
  for (const Case& c : cases) EXPECT_EQ(Show({c.in}).attr_of_first, c.attr) << c.in.substr(1);
}

TEST(AnsiShowChar, SequenceSplitOverWrites) {
  const Shown s = Show({"ab\x1b", "[", "3", "C", "c"});
  EXPECT_EQ(s.row, "ab   c");
}

TEST(AnsiShowChar, MalformedSequencesShowAsText) {
  const std::string esc(1, kEsc);
  EXPECT_EQ(Show({"\x1b[123Ax"}).row, esc + "[123Ax");  // three digits
  EXPECT_EQ(Show({"\x1bQ"}).row, esc + "Q");
  EXPECT_EQ(Show({"\x1b[5Zq"}).row, esc + "[5Zq");
  EXPECT_EQ(Show({"\x1b[1[2"}).row, esc + "[1[2");
  EXPECT_EQ(Show({"\x1b[\x1bm"}).row, esc + "[" + esc + "m");
  EXPECT_EQ(Show({"\x1b[1;222mz"}).row, esc + "[1;222mz");
  // Only the parameters a command reads count: a third digit further on
  // does not stop a cursor move.
  EXPECT_EQ(Show({"ab\x1b[1;333Dc"}).row, "ac");
  // Longer than 50 bytes with ESC "[": given up, and the rest is text.
  const std::string params(49, ';');
  EXPECT_EQ(Show({"\x1b[" + params, "m"}).row, esc + "[" + params + "m");
}

TEST(AnsiShowChar, CursorCommands) {
  Shown s = Show({"\x1b[H"}, 10, 5);
  EXPECT_EQ(s.x, 1);
  EXPECT_EQ(s.y, 1);
  s = Show({"\x1b[2;3H"});
  EXPECT_EQ(s.x, 3);
  EXPECT_EQ(s.y, 2);
  s = Show({"\x1b[5C\x1b[2D\x1b[3B\x1b[A"}, 10, 5);
  EXPECT_EQ(s.x, 13);
  EXPECT_EQ(s.y, 7);
  s = Show({"\x1b[s\x1b[4;4H\x1b[u"}, 7, 6);
  EXPECT_EQ(s.x, 7);
  EXPECT_EQ(s.y, 6);
  s = Show({"\x1b[99D"}, 10, 5);
  EXPECT_EQ(s.x, 1);
}

TEST(AnsiShowChar, ClearingAndErasing) {
  KitRun run;
  run.Run([](kit_a::Kit& kit) {
    kit.LocalShow("old text\r\nmore");
    kit.LocalShow("\x1b[J");  // no parameter: nothing
  });
  EXPECT_EQ(run.rig->ScreenRow(kTop), "old text");

  // The status bar's rows stay out of the window while the bar is shown.
  for (int bar : {1, 0}) {
    rig::KorvenBbs bbs;
    bbs.door = {{"STATUSBAR", int64_t(bar)}};
    KitRun cleared(bbs);
    cleared.Run([&](kit_a::Kit& kit) {
      kit.LocalShow("old text\r\nmore\x1b[2J");
      pc::Crt& crt = kit.machine().crt();
      EXPECT_EQ(crt.WindMinY(), bar ? 3 : 1);
      EXPECT_EQ(crt.WhereX(), 1);
      EXPECT_EQ(crt.WhereY(), 1);
    });
    // Only the status bar's two rows, when it is shown, are left.
    const std::string screen = cleared.rig->ScreenText();
    EXPECT_EQ(screen.find("old"), std::string::npos);
    EXPECT_EQ(screen.find("more"), std::string::npos);
    EXPECT_EQ(cleared.rig->ScreenRow(0).rfind(" User:", 0) == 0, bar == 1);
    EXPECT_EQ(cleared.rig->ScreenRow(2), "");
  }

  EXPECT_EQ(Show({"abcdef\x1b[4D\x1b[K"}).row, "ab");
}

TEST(LocalPutChar, Controls) {
  Shown s = Show({"ab\tc"}, 3, 1);
  EXPECT_EQ(s.x, 9);  // column 3, "ab" to 5, the tab to 8, "c" to 9
  s = Show({"\t"}, 75, 1);
  EXPECT_EQ(s.x, 1);
  EXPECT_EQ(s.y, 2);
  s = Show({"x\b"}, 5, 2);
  EXPECT_EQ(s.x, 5);
  EXPECT_EQ(s.row, "");
  s = Show({"\b"}, 1, 2);
  EXPECT_EQ(s.x, 80);
  EXPECT_EQ(s.y, 1);
  s = Show({"\x0b"}, 9, 9);
  EXPECT_EQ(s.x, 1);
  EXPECT_EQ(s.y, 1);
  s = Show({"\x07x"});
  EXPECT_EQ(s.row, "x");
}

}  // namespace
}  // namespace kit_a_test
