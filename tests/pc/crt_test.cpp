#include "pc/crt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "pc/keyboard.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "tests/rig/memory_console.h"
#include "tests/rig/sim_clock.h"

namespace {

using pc::Adapter;

// Records every tone the program sounds.
struct SpeakerConsole : rig::MemoryConsole {
  // The base class is still called, so the console behaves as usual while the tones are logged.
  void Tone(int hz) override {
    tones.push_back(hz);
    rig::MemoryConsole::Tone(hz);
  }
  std::vector<int> tones;
};

struct Pc {
  explicit Pc(Adapter adapter = Adapter::kVga, bool reference = false)
      : m([&] {
          pc::MachineConfig cfg;
          cfg.clock = &clock;
          cfg.console = &console;
          cfg.adapter = adapter;
          cfg.reference = reference;
          return cfg;
        }()),
        crt(m.crt()) {}

  // A cell is two bytes, the character and then its attribute, on rows of 80 cells. Ch and Attr
  // count from 0, unlike Row: Ch(2, 30) reads byte (2 * 80 + 30) * 2 = 380.
  char Ch(int row, int col) { return char(m.video().Text()[(row * 80 + col) * 2]); }
  uint8_t Attr(int row, int col) { return m.video().Text()[(row * 80 + col) * 2 + 1]; }
  // Screen row (1-based) from column x (1-based), n cells.
  std::string Row(int y, int x, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += Ch(y - 1, x - 1 + i);
    return s;
  }
  // Fills the whole screen with '.' in attribute 07h.
  void Dots() {
    // Writing to video memory directly leaves the cursor and TextAttr alone. A cell that later is
    // not a '.' in 07h was touched by the code under test.
    uint8_t* t = m.video().Text();
    for (int i = 0; i < m.video().Rows() * 80; ++i) {
      t[i * 2] = '.';
      t[i * 2 + 1] = 0x07;
    }
  }

  // The order matters: m is configured with pointers to clock and console, so both must be
  // constructed before it and destroyed after it. crt refers into m and comes last.
  rig::SimClock clock;
  SpeakerConsole console;
  pc::Machine m;
  pc::Crt& crt;
};

// The first window differs from the full screen, so a rejected call that changed even one edge
// would show. The bad ones have an edge below 1, an edge beyond 80 columns or 25 rows, or corners
// in the wrong order.
TEST(Crt, WindowRejectsWhatDoesNotFitTheScreen) {
  Pc p;
  p.crt.Window(10, 5, 30, 8);
  struct Bad {
    int x1, y1, x2, y2;
  } bad[] = {{0, 1, 80, 25},  {1, 0, 80, 25}, {1, 1, 81, 25}, {1, 1, 80, 26},
             {20, 1, 19, 25}, {1, 9, 80, 8},  {1, 1, 80, 50}};
  for (const Bad& w : bad) {
    SCOPED_TRACE(testing::Message() << w.x1 << "," << w.y1 << "," << w.x2 << "," << w.y2);
    p.crt.Window(w.x1, w.y1, w.x2, w.y2);
    EXPECT_EQ(p.crt.WindMinX(), 10);
    EXPECT_EQ(p.crt.WindMinY(), 5);
    EXPECT_EQ(p.crt.WindMaxX(), 30);
    EXPECT_EQ(p.crt.WindMaxY(), 8);
  }
}

TEST(Crt, GotoXYIsWindowRelativeAndMovesTheHardwareCursor) {
  Pc p;
  p.crt.Window(10, 5, 30, 8);
  EXPECT_EQ(p.m.video().CursorRow(), 4);  // the window's top left
  EXPECT_EQ(p.m.video().CursorCol(), 9);
  // Column 3 of a window starting at column 10 is screen column 10 + 3 - 1 = 12, stored as 11. Row
  // 2 from row 5 is screen row 6, stored as 5.
  p.crt.GotoXY(3, 2);
  EXPECT_EQ(p.crt.WhereX(), 3);
  EXPECT_EQ(p.crt.WhereY(), 2);
  EXPECT_EQ(p.m.mem().Read8(pc::bda::kSeg, pc::bda::kCursorPos), 11);  // column, 0-based
  EXPECT_EQ(p.m.mem().Read8(pc::bda::kSeg, pc::bda::kCursorPos + 1), 5);
  // The window is 21 columns by 4 rows, so 22 and 5 are the first positions outside it.
  for (auto [x, y] : {std::pair{0, 1}, {1, 0}, {22, 1}, {1, 5}}) {
    p.crt.GotoXY(x, y);  // outside the window: ignored
    EXPECT_EQ(p.crt.WhereX(), 3);
    EXPECT_EQ(p.crt.WhereY(), 2);
  }
  p.crt.GotoXY(21, 4);  // bottom right corner of the window
  EXPECT_EQ(p.m.video().CursorRow(), 7);
  EXPECT_EQ(p.m.video().CursorCol(), 29);
}

TEST(Crt, TextColorAndBackground) {
  Pc p;
  p.crt.SetTextAttr(0x07);
  p.crt.TextColor(14);
  EXPECT_EQ(p.crt.TextAttr(), 0x0E);
  p.crt.TextBackground(1);
  EXPECT_EQ(p.crt.TextAttr(), 0x1E);
  // Bits 0-3 hold the foreground, 4-6 the background and 7 the blink. Colour 20 is 4 plus blink:
  // 80h + 10h (background 1 kept) + 4 = 94h.
  p.crt.TextColor(16 + 4);  // 16 and above blink
  EXPECT_EQ(p.crt.TextAttr(), 0x94);
  // Only the low three bits count: 9 becomes 1, the background already set.
  p.crt.TextBackground(9);  // backgrounds are 0-7; the blink bit stays
  EXPECT_EQ(p.crt.TextAttr(), 0x94);
  // A colour below 16 also clears the blink bit, so 94h becomes 12h.
  p.crt.TextColor(2);
  EXPECT_EQ(p.crt.TextAttr(), 0x12);
}

TEST(Crt, WritesWrapAndScrollInsideTheWindowOnly) {
  Pc p;
  p.Dots();
  p.crt.Window(11, 3, 15, 5);  // 5 columns, 3 rows
  p.crt.SetTextAttr(0x1F);
  p.crt.Write("abcdefghij");  // two full lines: the cursor wraps to line 3
  EXPECT_EQ(p.Row(3, 10, 7), ".abcde.");
  EXPECT_EQ(p.Row(4, 10, 7), ".fghij.");
  EXPECT_EQ(p.crt.WhereX(), 1);
  EXPECT_EQ(p.crt.WhereY(), 3);
  p.crt.Write("klmnop");  // fills line 3, wraps at the bottom: the window scrolls
  EXPECT_EQ(p.Row(3, 10, 7), ".fghij.");
  EXPECT_EQ(p.Row(4, 10, 7), ".klmno.");
  EXPECT_EQ(p.Row(5, 10, 7), ".p    .");
  EXPECT_EQ(p.Attr(4, 13), 0x1F);  // the new line is blank in TextAttr
  EXPECT_EQ(p.Row(2, 1, 80), std::string(80, '.'));
  EXPECT_EQ(p.Row(6, 1, 80), std::string(80, '.'));
  EXPECT_EQ(p.Attr(4, 9), 0x07);
  EXPECT_EQ(p.crt.WhereX(), 2);
  EXPECT_EQ(p.crt.WhereY(), 3);
}

// The right edge is tested after a character is written. 'a' lands at column 31, and the wrap then
// takes 'b' to the window's left edge, column 11, one row down.
TEST(Crt, ACursorRightOfTheWindowWritesOneCharacterThenWraps) {
  Pc p;
  p.Dots();
  p.crt.Window(11, 3, 15, 5);
  p.m.video().SetCursor(2, 30);  // row 3, column 31: outside the window, as int 10h may leave it
  p.crt.Write("abc");
  EXPECT_EQ(p.Row(3, 30, 3), ".a.");
  EXPECT_EQ(p.Row(4, 10, 4), ".bc.");
  EXPECT_EQ(p.crt.WhereX(), 3);
  EXPECT_EQ(p.crt.WhereY(), 2);
}

TEST(Crt, ControlCharactersStayInsideTheWindow) {
  Pc p;
  p.Dots();
  p.crt.Window(11, 3, 20, 4);
  // The third BS has no effect, so X replaces 'a' while 'b' stays.
  p.crt.Write("ab\b\b\bX");  // BS stops at the window's left edge and does not erase
  EXPECT_EQ(p.Row(3, 11, 3), "Xb.");
  p.crt.Write("\n");  // LF keeps the column
  EXPECT_EQ(p.crt.WhereX(), 2);
  EXPECT_EQ(p.crt.WhereY(), 2);
  p.crt.Write("\rY\n");  // CR to the window's left edge; LF on the last line scrolls
  EXPECT_EQ(p.Row(3, 11, 2), "Y.");
  EXPECT_EQ(p.Row(4, 11, 2), "  ");
  EXPECT_EQ(p.crt.WhereY(), 2);
  // The cursor stood at column 2 after the Y, hence the leading blank. The line end then scrolls
  // the text up to the window's first row.
  p.crt.WriteLn("end");
  EXPECT_EQ(p.Row(3, 11, 4), " end");
  EXPECT_EQ(p.crt.WhereX(), 1);
  EXPECT_EQ(p.crt.WhereY(), 2);
}

TEST(Crt, RunsOfCellsEndAtTheirControlWhereverItFalls) {
  // Characters are written eight at a time where none of them is below 14;
  // a control at any place ends the run there, and the low characters that
  // are no control (SOH, tab, VT, FF) are shown.
  Pc p;
  for (bool low : {false, true}) {
    for (int at = 0; at < 40; ++at) {
      for (char control : {'\r', '\b'}) {
        std::string text(40, ' ');
        for (size_t i = 0; i < text.size(); ++i) text[i] = char('A' + i % 26);
        if (low) text.replace(12, 4, "\x01\t\x0B\x0C");
        text[size_t(at)] = control;
        p.Dots();
        p.m.video().SetCursor(2, 10);
        p.crt.SetTextAttr(uint8_t(0x10 + at));
        p.crt.Write(text + "#");  // '#' lands where the control leaves the cursor
        std::string want(80, '.');
        want.replace(10, size_t(at), text.substr(0, size_t(at)));
        const size_t hash = control == '\r' ? 0 : size_t(10 + at - 1);
        want.replace(hash, 40 - size_t(at), text.substr(size_t(at) + 1) + "#");
        ASSERT_EQ(p.Row(3, 1, 80), want) << "control " << int(control) << " at " << at;
        for (int i = 0; i < at; ++i) ASSERT_EQ(p.Attr(2, 10 + i), 0x10 + at) << at;
      }
    }
  }
}

TEST(Crt, HeldScrollsLeaveVideoMemoryAsScrollsOneByOne) {
  // Writes of many lines, in windows as wide as the screen and others, on a
  // fast machine (which holds scrolls back during a write) and a reference
  // one: the same cells, attributes and cursor after every write.
  struct Window {
    int x1, y1, x2, y2;
  };
  const Window windows[] = {{1, 1, 80, 25}, {1, 4, 80, 9}, {1, 7, 80, 8}, {1, 12, 80, 12}, {11, 3, 30, 20}};
  std::mt19937 random(7);
  for (const Window& w : windows) {
    Pc fast, plain(Adapter::kVga, true);
    for (Pc* p : {&fast, &plain}) {
      p->Dots();
      p->crt.Window(w.x1, w.y1, w.x2, w.y2);
    }
    for (int round = 0; round < 60; ++round) {
      std::string text;
      const size_t length = random() % 400;
      for (size_t i = 0; i < length; ++i) {
        const uint32_t pick = random() % 40;
        text += pick == 0 ? '\n' : pick == 1 ? '\r' : pick == 2 ? '\b' : pick < 6 ? "\r\n"[i % 2] : char('a' + pick);
      }
      if (round % 10 == 9) text += '\a';  // the bell's wait sees the scrolls made
      const uint8_t attr = uint8_t(random());
      const bool line = round % 3 == 0;
      for (Pc* p : {&fast, &plain}) {
        p->crt.SetTextAttr(attr);
        line ? p->crt.WriteLn(text) : p->crt.Write(text);
      }
      const size_t bytes = size_t(fast.m.video().Rows()) * 160;
      ASSERT_TRUE(std::equal(fast.m.video().Text(), fast.m.video().Text() + bytes, plain.m.video().Text()))
          << "window " << w.x1 << "," << w.y1 << " round " << round;
      ASSERT_EQ(fast.crt.WhereX(), plain.crt.WhereX());
      ASSERT_EQ(fast.crt.WhereY(), plain.crt.WhereY());
    }
  }
}

TEST(Crt, BellSoundsAShortToneAndWritesNothing) {
  Pc p;
  // The tone is started, held for kBellMs on the clock and stopped with 0. The bell takes no cell,
  // so 'b' follows 'a' directly.
  p.crt.Write("a\ab");
  ASSERT_EQ(p.console.tones.size(), 2u);
  EXPECT_EQ(p.console.tones[0], pc::Crt::kBellHz);
  EXPECT_EQ(p.console.tones[1], 0);
  EXPECT_GE(p.clock.NowUs(), pc::Crt::kBellMs * 1000);
  EXPECT_EQ(p.Row(1, 1, 3), "ab ");
}

TEST(Crt, ClrScrAndClrEolInAWindow) {
  Pc p;
  p.Dots();
  p.crt.Window(5, 2, 12, 4);
  p.crt.SetTextAttr(0x4E);
  p.crt.GotoXY(3, 2);
  // Window column 3 is screen column 7, so columns 7 to 12 are blanked. Row reads columns 4 to 14:
  // three dots, six blanks, two dots.
  p.crt.ClrEol();
  EXPECT_EQ(p.Row(3, 4, 11), "...      ..");
  EXPECT_EQ(p.Attr(2, 6), 0x4E);
  EXPECT_EQ(p.Attr(2, 5), 0x07);
  EXPECT_EQ(p.crt.WhereX(), 3);  // the cursor stays
  EXPECT_EQ(p.crt.WhereY(), 2);
  p.crt.ClrScr();
  for (int y = 2; y <= 4; ++y) EXPECT_EQ(p.Row(y, 4, 10), ".        .") << y;
  EXPECT_EQ(p.Row(1, 5, 8), "........");
  EXPECT_EQ(p.Row(5, 5, 8), "........");
  EXPECT_EQ(p.Attr(3, 11), 0x4E);
  EXPECT_EQ(p.crt.WhereX(), 1);
  EXPECT_EQ(p.crt.WhereY(), 1);
  EXPECT_EQ(p.m.video().CursorCol(), 4);
}

// The 8x8 font gives 50 rows on VGA and 43 on EGA but changes nothing on MDA, which ends up in
// mode 7 whatever colour mode is asked for. LastMode returns the value requested, font flag
// included, not the video mode that results.
TEST(Crt, TextModeSetsRowsAndResetsWindowAttributeAndScreen) {
  struct Case {
    Adapter adapter;
    int mode;
    int rows;
    int video_mode;
  } cases[] = {
      {Adapter::kVga, pc::kCO80 + pc::kFont8x8, 50, 3},
      {Adapter::kEga, pc::kCO80 + pc::kFont8x8, 43, 3},
      {Adapter::kVga, pc::kCO80, 25, 3},
      {Adapter::kVga, pc::kBW80, 25, 2},
      {Adapter::kMda, pc::kCO80 + pc::kFont8x8, 25, 7},
      {Adapter::kVga, pc::kMono, 25, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.adapter) << " mode " << c.mode);
    Pc p(c.adapter);
    // Window, attribute and screen are all disturbed first, so that each reset by TextMode is
    // visible.
    p.crt.Window(3, 3, 9, 9);
    p.crt.SetTextAttr(0x5A);
    p.crt.Write("junk");
    p.crt.TextMode(c.mode);
    EXPECT_EQ(p.crt.LastMode(), c.mode);
    EXPECT_EQ(p.m.video().Mode(), c.video_mode);
    EXPECT_EQ(p.crt.ScreenHeight(), c.rows);
    // The BIOS data area holds the row count minus one, 49 for a 50-line screen.
    EXPECT_EQ(p.m.mem().Read8(pc::bda::kSeg, pc::bda::kRows), c.rows - 1);
    EXPECT_EQ(p.crt.WindMinX(), 1);
    EXPECT_EQ(p.crt.WindMinY(), 1);
    EXPECT_EQ(p.crt.WindMaxX(), 80);
    EXPECT_EQ(p.crt.WindMaxY(), c.rows);
    EXPECT_EQ(p.crt.TextAttr(), 0x07);
    EXPECT_EQ(p.Row(3, 3, 4), "    ");
    // Writing reaches the bottom line and scrolls there.
    p.crt.GotoXY(1, c.rows);
    p.crt.Write("bottom\n");
    EXPECT_EQ(p.Row(c.rows - 1, 1, 6), "bottom");
    EXPECT_EQ(p.crt.WhereY(), c.rows);
    uint32_t linear = p.m.video().TextLinear();
    EXPECT_EQ(linear, c.video_mode == 7 ? pc::kMonoVideo : pc::kColourVideo);
    // Reads through the machine's memory instead of Text(), which proves that the cells sit at the
    // adapter's real address. The scrolled line is the last but one: on 50 rows its offset is 48 *
    // 160 = 7680.
    EXPECT_EQ(p.m.mem().Read8(linear + uint32_t(c.rows - 2) * 160), 'b');
  }
}

TEST(Crt, FiftyLineWindowAcceptedOnlyOnAFiftyLineScreen) {
  Pc p;
  p.crt.Window(1, 3, 80, 50);
  EXPECT_EQ(p.crt.WindMaxY(), 25);
  p.crt.TextMode(pc::kCO80 + pc::kFont8x8);
  p.crt.Window(1, 3, 80, 50);
  EXPECT_EQ(p.crt.WindMinY(), 3);
  EXPECT_EQ(p.crt.WindMaxY(), 50);
}

TEST(Crt, ExtendedKeyReadsAsZeroThenScanCode) {
  Pc p;
  EXPECT_FALSE(p.crt.KeyPressed());
  // The high byte is the scan code and the low byte the character. A low byte of 0 makes ReadKey
  // return 0 and keep 3Bh for the next call; for 'a' the scan code is dropped.
  p.m.keyboard().Store(0x3B00);  // F1
  p.m.keyboard().Store(0x1E61);  // 'a'
  EXPECT_TRUE(p.crt.KeyPressed());
  EXPECT_EQ(p.crt.ReadKey(), 0);
  EXPECT_TRUE(p.crt.KeyPressed());  // the scan code is still to be read
  EXPECT_EQ(p.crt.ReadKey(), 0x3B);
  EXPECT_EQ(p.crt.ReadKey(), 'a');
  EXPECT_FALSE(p.crt.KeyPressed());
}

TEST(Crt, ReadKeyWaitsForTheSysopOnTheClock) {
  Pc p;
  // ReadKey has to move the simulated clock itself while it waits, or the key press set for three
  // seconds would never happen.
  p.clock.At(3000000, [&] { p.console.Press(0x1C0D); });
  EXPECT_EQ(p.crt.ReadKey(), 13);
  EXPECT_GE(p.clock.NowUs(), 3000000);
}

// Empty polls must let time pass, otherwise this loop would not end. The limit allows 2 *
// kThreshold polls for each of the ten simulated seconds.
TEST(Crt, KeyPressedPollingIdlesOnTheClock) {
  Pc p;
  int polls = 0;
  while (p.clock.NowUs() < 10 * 1000000) {
    ASSERT_FALSE(p.crt.KeyPressed());
    ++polls;
  }
  EXPECT_LT(polls, 10 * 2 * pc::Idle::kThreshold);
}

TEST(Crt, DelayAndSound) {
  Pc p;
  p.crt.Delay(250);
  EXPECT_EQ(p.clock.NowUs(), 250000);
  p.crt.Delay(-5);
  EXPECT_EQ(p.clock.NowUs(), 250000);
  p.crt.Sound(1000);
  p.crt.NoSound();
  p.crt.Sound(-3);  // no negative frequency reaches the speaker
  EXPECT_EQ(p.console.tones, (std::vector<int>{1000, 0, 0}));
}

// The characters do not count as changes, and the cursor moves once for the whole string instead
// of once per character.
TEST(Crt, TextWriteTouchesTheVideoServicesOncePerCall) {
  Pc p;
  uint64_t before = p.m.video().Changes();
  p.crt.Write(std::string(70, 'x'));
  EXPECT_EQ(p.m.video().Changes(), before + 1);  // the cursor, once
  EXPECT_EQ(p.crt.WhereX(), 71);
  EXPECT_EQ(p.Ch(0, 69), 'x');
}

// Tones have nowhere to go and no key can arrive, yet the screen is still kept in video memory.
// Byte 2 is the character of the second cell.
TEST(Crt, HeadlessMachineWritesAndBeepsWithoutAConsole) {
  rig::SimClock clock;
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  pc::Machine m(cfg);
  m.crt().Write("hi\a");
  m.crt().Sound(440);
  EXPECT_EQ(m.video().Text()[2], 'i');
  EXPECT_FALSE(m.crt().KeyPressed());
}

}  // namespace
