/*
 * Exercises the BIOS video services of an emulated PC through software interrupt 10h, on VGA, EGA
 * and MDA adapters. A test loads register values, raises the interrupt on a fresh machine, then
 * compares up to four views of the result: the returned registers, the BIOS data area, the bytes
 * of text memory and the video object's own accessors. Text memory holds two bytes per cell,
 * character then attribute, 80 cells to a row. The machine runs on a simulated clock. Tests set
 * state in order, since later calls in a test build on the cursor, font and mode left by earlier
 * ones.
 */
#include "pc/video.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pc/console_device.h"
#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/ports.h"
#include "tests/rig/sim_clock.h"

namespace {

using pc::Adapter;

struct Pc {
  explicit Pc(Adapter adapter = Adapter::kVga)
      : m([&] {
          pc::MachineConfig cfg;
          cfg.clock = &clock;
          cfg.adapter = adapter;
          return cfg;
        }()) {}

  // Intr changes r in place, so the returned copy holds the service's answers, and registers a
  // service leaves alone come back as passed. ES and DI can't be set here; a call that needs them
  // has to build its own Regs.
  pc::Regs Int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    pc::Regs r;
    r.ax = ax;
    r.bx = bx;
    r.cx = cx;
    r.dx = dx;
    m.Intr(0x10, r);
    return r;
  }
  uint8_t Bda(uint16_t off) { return m.mem().Read8(pc::bda::kSeg, off); }
  // Character and attribute of a cell of the displayed page.
  char Ch(int row, int col) { return char(m.video().Text()[(row * 80 + col) * 2]); }
  uint8_t Attr(int row, int col) { return m.video().Text()[(row * 80 + col) * 2 + 1]; }
  std::string Row(int row, int col, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += Ch(row, col + i);
    return s;
  }
  // Puts letters into the first `cols` cells of every row: row r holds 'A' + r.
  void FillRows(int cols) {
    // Writes the character bytes directly and leaves attributes as they were, so a test can tell
    // moved text from recoloured cells. With 25 rows the letters run from A to Y.
    for (int row = 0; row < m.video().Rows(); ++row)
      for (int col = 0; col < cols; ++col) m.video().Text()[(row * 80 + col) * 2] = char('A' + row);
  }

  // Must stay declared before m: members are constructed in declaration order and destroyed in
  // reverse, so the clock exists when the machine receives its address and outlives it.
  rig::SimClock clock;
  pc::Machine m;
};

TEST(Video, ModeSetPlacesTextMemoryByMode) {
  struct Case {
    Adapter adapter;
    uint8_t asked;
    int mode;
    uint32_t linear;
    uint16_t crtc;
  } cases[] = {
      {Adapter::kVga, 3, 3, pc::kColourVideo, 0x3D4}, {Adapter::kVga, 2, 2, pc::kColourVideo, 0x3D4},
      {Adapter::kVga, 7, 7, pc::kMonoVideo, 0x3B4},   {Adapter::kEga, 3, 3, pc::kColourVideo, 0x3D4},
      {Adapter::kEga, 7, 3, pc::kColourVideo, 0x3D4},  // EGA with a colour display: mode 7 refused
      {Adapter::kMda, 3, 7, pc::kMonoVideo, 0x3B4},    // the MDA shows mode 7 whatever is asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "adapter " << int(c.adapter) << " mode " << int(c.asked));
    Pc p(c.adapter);
    // AH = 0 is the mode set, so the bare mode number serves as AX.
    p.Int10(c.asked);
    EXPECT_EQ(p.m.video().Mode(), c.mode);
    EXPECT_EQ(p.Bda(pc::bda::kVideoMode), c.mode);
    EXPECT_EQ(p.m.mem().Read16(pc::bda::kSeg, pc::bda::kCrtcBase), c.crtc);
    EXPECT_EQ(p.m.video().TextLinear(), c.linear);
    p.Int10(0x0200, 0, 0, 0x0102);  // cursor to row 1, column 2
    p.Int10(0x0900 | 'Q', 0x001E, 1);
    // Reads through the linear address instead of Text(), which proves where the cell really lies:
    // row 1, column 2 is offset (80 + 2) * 2 = 164, with the attribute one byte later.
    EXPECT_EQ(p.m.mem().Read8(c.linear + (80 + 2) * 2), 'Q');
    EXPECT_EQ(p.m.mem().Read8(c.linear + (80 + 2) * 2 + 1), 0x1E);
  }
}

// Each piece of state is first moved off its default, so the checks after the mode set fail if it
// isn't reset. 83h is mode 3 with bit 7 set: text survives, while rows, border, blink and cursor
// still go back to their defaults. The plain mode 3 that follows blanks the text too.
TEST(Video, ModeSetClearsUnlessBit7AndResetsState) {
  Pc p;
  p.Int10(0x0900 | 'x', 0x0070, 3);
  p.Int10(0x1001, 0x0400);  // border 4
  p.Int10(0x1003, 0x0000);  // bright backgrounds
  p.Int10(0x1112);          // 50 rows
  p.Int10(0x0200, 0, 0, 0x0A05);
  p.Int10(0x0083);  // mode 3, keep memory
  EXPECT_EQ(p.Row(0, 0, 3), "xxx");
  EXPECT_EQ(p.m.video().Rows(), 25);
  EXPECT_EQ(p.m.video().Border(), 0);
  EXPECT_TRUE(p.m.video().BlinkEnabled());
  EXPECT_EQ(p.m.video().CursorRow(), 0);
  EXPECT_EQ(p.m.video().CursorShape(), 0x0607);
  p.Int10(0x0003);
  EXPECT_EQ(p.Row(0, 0, 3), "   ");
  EXPECT_EQ(p.Attr(0, 0), 0x07);
}

// The mode set's blanks may come from pages shared with other machines: a
// write to one machine's video memory shows in no other, and every byte of
// all eight pages, and nothing beside them, is what a fill would leave.
TEST(Video, ModeSetBlanksAllPagesAndWritesStayInTheirMachine) {
  for (Adapter adapter : {Adapter::kVga, Adapter::kMda}) {
    SCOPED_TRACE(int(adapter));
    Pc a(adapter), b(adapter);
    const uint32_t base = a.m.video().TextLinear();
    // 1000h bytes hold one 4096-byte page; 8000h hold eight of them.
    const uint32_t bytes = adapter == Adapter::kMda ? 0x1000 : 0x8000;
    // Guard bytes on both sides of text memory, which show whether a mode set writes past either
    // end.
    a.m.mem().Write8(base - 1, 0x5A);
    a.m.mem().Write8(base + bytes, 0xA5);
    // The step of 97 is odd, so the writes hit character and attribute bytes alike and spread over
    // the whole range.
    for (uint32_t i = 0; i < bytes; i += 97) a.m.mem().Write8(base + i, uint8_t(i));
    // Machine b is checked while a is still dirty; after a's mode set, a leak from a into b would
    // be hidden by the blanks.
    for (uint32_t i = 0; i < bytes; ++i) ASSERT_EQ(b.m.mem().Read8(base + i), i % 2 ? 0x07 : 0x20) << i;
    a.Int10(adapter == Adapter::kMda ? 0x0007 : 0x0003);
    for (uint32_t i = 0; i < bytes; ++i) ASSERT_EQ(a.m.mem().Read8(base + i), i % 2 ? 0x07 : 0x20) << i;
    EXPECT_EQ(a.m.mem().Read8(base - 1), 0x5A);
    EXPECT_EQ(a.m.mem().Read8(base + bytes), 0xA5);
    // Now the other direction: b writes, a sets its mode again, and neither may see the other's
    // change.
    b.m.video().Text()[0] = 'b';
    a.Int10(adapter == Adapter::kMda ? 0x0007 : 0x0003);
    EXPECT_EQ(a.Ch(0, 0), ' ');
    EXPECT_EQ(b.Ch(0, 0), 'b');
  }
}

// Rows are the scan lines divided by the font height, rounded down: 400 / 16 = 25, 400 / 14 = 28
// and 400 / 8 = 50 on the VGA, 350 / 14 = 25 and 350 / 8 = 43 on the EGA. A font call the adapter
// lacks leaves the previous row count in place.
TEST(Video, RowsByteFollowsFontLoads) {
  struct Case {
    Adapter adapter;
    std::vector<uint16_t> calls;  // AX values of int 10h, in order
    int rows;
    int char_height;
  } cases[] = {
      {Adapter::kVga, {0x0003}, 25, 16},
      {Adapter::kVga, {0x0003, 0x1112}, 50, 8},
      {Adapter::kVga, {0x0003, 0x1112, 0x1114}, 25, 16},
      {Adapter::kVga, {0x0003, 0x1111}, 28, 14},
      {Adapter::kEga, {0x0003}, 25, 14},
      {Adapter::kEga, {0x0003, 0x1112}, 43, 8},
      {Adapter::kEga, {0x0003, 0x1112, 0x1114}, 43, 8},  // no 8x16 font on the EGA
      {Adapter::kEga, {0x0003, 0x1112, 0x1111}, 25, 14},
      {Adapter::kMda, {0x0007, 0x1112}, 25, 14},  // the MDA has one font
      {Adapter::kVga, {0x0007, 0x1112}, 50, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "adapter " << int(c.adapter) << " last call " << std::hex << c.calls.back());
    Pc p(c.adapter);
    for (uint16_t ax : c.calls) p.Int10(ax);
    EXPECT_EQ(p.m.video().Rows(), c.rows);
    // The data area stores the number of the last row, not the count: 24 for 25 rows.
    EXPECT_EQ(p.Bda(pc::bda::kRows), c.rows - 1);
    EXPECT_EQ(p.Bda(pc::bda::kCharHeight), c.char_height);
    // Page size is rows * 160 bytes rounded up to a multiple of 2048: 25 rows take 4000 and give
    // 4096, 28 take 4480 and give 6144, 43 take 6880 and give 8192.
    EXPECT_EQ(p.m.mem().Read16(pc::bda::kSeg, pc::bda::kPageSize), (c.rows * 160 + 2047) / 2048 * 2048);
    pc::Regs info = p.Int10(0x1130, 0x0200);
    if (c.adapter != Adapter::kMda) {
      EXPECT_EQ(info.dl(), c.rows - 1);
      EXPECT_EQ(info.cx, c.char_height);
    }
  }
}

TEST(Video, VgaGives43RowsAfterSelecting350ScanLines) {
  Pc p;
  // AL = 1 with BL = 30h selects 350 lines, and AL = 12h in the answer means the call was
  // understood. The choice takes effect at the next mode set, hence the one that follows; the
  // 8-line font then gives 350 / 8 = 43 rows.
  EXPECT_EQ(p.Int10(0x1201, 0x0030).al(), 0x12);
  p.Int10(0x0003);
  EXPECT_EQ(p.m.video().Rows(), 25);
  p.Int10(0x1112);
  EXPECT_EQ(p.m.video().Rows(), 43);
  p.m.video().SetRows(25);
  EXPECT_EQ(p.m.video().Rows(), 25);
  p.m.video().SetRows(50);  // not possible on 350 lines: ignored
  EXPECT_EQ(p.m.video().Rows(), 25);
}

// Unlike a mode set, a font load changes the row count without blanking text or homing the cursor.
// 1004h in DX is row 16, column 4, a cell that exists both at 25 and at 50 rows.
TEST(Video, FontLoadKeepsTextAndCursor) {
  Pc p;
  p.Int10(0x0200, 0, 0, 0x1004);
  p.Int10(0x0900 | 'k', 0x0007, 1);
  p.Int10(0x1112);
  EXPECT_EQ(p.Ch(16, 4), 'k');
  EXPECT_EQ(p.m.video().CursorRow(), 16);
  EXPECT_EQ(p.m.video().CursorCol(), 4);
}

// CH holds the start line and CL the end line. Bit 5 of CH hides the cursor, as in 26h, 20h and
// 60h, and so does a start below the end, as in 0706h. Equal lines, as in 0000h, still show one
// line.
TEST(Video, CursorShapeHidesAndShows) {
  struct Case {
    uint16_t cx;
    bool visible;
  } cases[] = {{0x2607, false}, {0x2000, false}, {0x0506, true}, {0x0607, true},
               {0x0706, false}, {0x0000, true},  {0x6007, false}};
  Pc p;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.cx);
    p.Int10(0x0100, 0, c.cx);
    EXPECT_EQ(p.m.video().CursorVisible(), c.visible);
    // The shape is stored and handed back unaltered even when it hides the cursor, so a program
    // can save and restore it.
    EXPECT_EQ(p.m.mem().Read16(pc::bda::kSeg, pc::bda::kCursorShape), c.cx);
    EXPECT_EQ(p.Int10(0x0300).cx, c.cx);
  }
}

TEST(Video, CursorPositionPerPageInDataArea) {
  Pc p;
  p.Int10(0x0200, 0x0000, 0, 0x1834);  // page 0: row 24, column 52
  p.Int10(0x0200, 0x0100, 0, 0x0102);  // page 1 is remembered, page 0 stays shown
  p.Int10(0x0501);                     // page select: answered, page 0 kept
  pc::Regs r = p.Int10(0x0300, 0x0000);
  EXPECT_EQ(r.dh(), 24);
  EXPECT_EQ(r.dl(), 52);
  EXPECT_EQ(p.Int10(0x0300, 0x0100).dx, 0x0102);
  // Each page has two bytes in the data area, column first and then row, so page 1 begins at
  // offset 2.
  EXPECT_EQ(p.Bda(pc::bda::kCursorPos), 52);
  EXPECT_EQ(p.Bda(pc::bda::kCursorPos + 1), 24);
  EXPECT_EQ(p.Bda(pc::bda::kCursorPos + 2), 2);
  EXPECT_EQ(p.Bda(pc::bda::kActivePage), 0);
  EXPECT_EQ(p.m.video().CursorRow(), 24);
  EXPECT_EQ(p.Int10(0x0F00).bh(), 0);
}

TEST(Video, ScrollWindowUpAndDownWithAttribute) {
  Pc p;
  p.FillRows(30);
  // Rows 2..5, columns 10..19, one line up, blanks in 1Eh.
  p.Int10(0x0601, 0x1E00, 0x020A, 0x0513);
  // CX is the upper left corner and DX the lower right, both inclusive. Row 3's D moves into
  // columns 10 to 19 of row 2, while the C on either side stays because it lies outside the
  // window.
  EXPECT_EQ(p.Row(2, 8, 14), "CCDDDDDDDDDDCC");
  EXPECT_EQ(p.Row(4, 10, 10), "FFFFFFFFFF");
  EXPECT_EQ(p.Row(5, 9, 12), "F          F");
  EXPECT_EQ(p.Attr(5, 10), 0x1E);
  EXPECT_EQ(p.Attr(5, 20), 0x07);
  EXPECT_EQ(p.Row(6, 10, 10), "GGGGGGGGGG");
  // Two lines down in rows 10..12.
  p.Int10(0x0702, 0x4F00, 0x0A00, 0x0C4F);
  // Row 10's K lands in row 12, and rows 10 and 11 are blanked in the new attribute. N in row 13
  // shows that the scroll stops at the window's edge.
  EXPECT_EQ(p.Ch(10, 0), ' ');
  EXPECT_EQ(p.Attr(11, 79), 0x4F);
  EXPECT_EQ(p.Ch(12, 0), 'K');
  EXPECT_EQ(p.Ch(13, 0), 'N');
  // AL = 0, or more lines than the window holds, blanks the window.
  for (uint16_t ax : {0x0600, 0x0609}) {
    // The text is refilled for both AL values, since the first pass has already blanked the
    // window.
    p.FillRows(30);
    p.Int10(ax, 0x7100, 0x0000, 0x0204);
    EXPECT_EQ(p.Row(2, 0, 6), "     C");
    EXPECT_EQ(p.Attr(0, 0), 0x71);
    EXPECT_EQ(p.Ch(3, 0), 'D');
  }
}

TEST(Video, ScrollClipsToScreenAndIgnoresInvertedWindow) {
  Pc p;
  p.FillRows(80);
  p.Int10(0x0601, 0x0700, 0x1800, 0xFFFF);  // bottom right beyond the screen: clipped
  // The clipped window is row 24 alone, so scrolling it by one line just blanks it; X in row 23
  // must not move.
  EXPECT_EQ(p.Ch(23, 0), 'X');
  EXPECT_EQ(p.Row(24, 0, 80), std::string(80, ' '));
  p.FillRows(80);
  p.Int10(0x0600, 0x7000, 0x0505, 0x0202);  // upper left below lower right: nothing
  EXPECT_EQ(p.Ch(3, 3), 'D');
}

TEST(Video, WriteCharCountTimesWithoutMovingCursor) {
  Pc p;
  p.Int10(0x0200, 0, 0, 0x024E);  // row 2, column 78
  p.Int10(0x0900 | '*', 0x001F, 4);
  // Four characters from column 78 fill the last two cells of row 2 and run on into columns 0 and
  // 1 of row 3.
  EXPECT_EQ(p.Row(2, 78, 2), "**");
  EXPECT_EQ(p.Row(3, 0, 3), "** ");
  EXPECT_EQ(p.Attr(3, 1), 0x1F);
  EXPECT_EQ(p.m.video().CursorRow(), 2);
  EXPECT_EQ(p.m.video().CursorCol(), 78);
  p.Int10(0x0A00 | '-', 0x0000, 1);  // character only
  EXPECT_EQ(p.Ch(2, 78), '-');
  EXPECT_EQ(p.Attr(2, 78), 0x1F);
  pc::Regs r = p.Int10(0x0800);
  EXPECT_EQ(r.al(), '-');
  EXPECT_EQ(r.ah(), 0x1F);
  // A count beyond the end of the screen stops there.
  p.Int10(0x0200, 0, 0, 0x184F);
  p.Int10(0x0900 | '#', 0x0007, 0xFFFF);
  EXPECT_EQ(p.Ch(24, 79), '#');
  // A screen of 25 rows takes 25 * 160 = 4000 bytes, so this is the first character beyond the
  // visible page, where a missing limit on the count would show.
  EXPECT_EQ(p.m.mem().Read8(pc::kColourVideo + 4000), ' ');
}

// Writing into the last cell advances the cursor past the screen, so the text scrolls at once: Z
// moves up to row 23, B reaches row 0, and the cursor ends at row 24, column 0. The new bottom
// line takes the attribute 30h instead of the default 07h.
TEST(Video, TeletypeWrapsAndScrollsAtBottomLine) {
  Pc p;
  p.FillRows(1);
  p.Int10(0x0200, 0, 0, 0x1800);
  p.Int10(0x0900 | 'Y', 0x0030, 80);  // the bottom line's attribute colours the new line
  p.Int10(0x0200, 0, 0, 0x184F);      // last cell of the screen
  p.Int10(0x0E00 | 'Z');
  EXPECT_EQ(p.Ch(23, 79), 'Z');
  EXPECT_EQ(p.Attr(23, 79), 0x30);
  EXPECT_EQ(p.Ch(0, 0), 'B');
  EXPECT_EQ(p.Ch(24, 0), ' ');
  EXPECT_EQ(p.Attr(24, 5), 0x30);
  EXPECT_EQ(p.m.video().CursorRow(), 24);
  EXPECT_EQ(p.m.video().CursorCol(), 0);
  // Controls: BS stops at column 0, CR returns, LF at the bottom scrolls.
  for (char c : std::string("ab\b\b\bc\rd\n")) p.Int10(uint16_t(0x0E00 | uint8_t(c)));
  // After ab the cursor is at column 2; of three backspaces the third has no effect, c overwrites
  // a, and after the carriage return d overwrites c. LF scrolls this line up to row 23 and keeps
  // the column, which is why the cursor stays at 1.
  EXPECT_EQ(p.Row(23, 0, 2), "db");
  EXPECT_EQ(p.m.video().CursorRow(), 24);
  EXPECT_EQ(p.m.video().CursorCol(), 1);
}

TEST(Video, TeletypeBellSoundsOnConsole) {
  // Records the tones in order. The machine is built by hand here because Pc has no way to attach
  // a console, and speaker and clock are declared first so that they outlive it.
  struct Speaker : pc::ConsoleDevice {
    void Pump(pc::Keyboard&) override {}
    void Present(pc::Video&) override {}
    void Tone(int hz) override { tones.push_back(hz); }
    std::vector<int> tones;
  } speaker;
  rig::SimClock clock;
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  cfg.console = &speaker;
  pc::Machine m(cfg);
  pc::Regs r;
  r.ax = 0x0E07;
  m.Intr(0x10, r);
  // One bell is two calls: a frequency to start the sound, then 0 to end it. The simulated clock
  // moves on meanwhile, and the cursor stays put because BEL prints nothing.
  ASSERT_EQ(speaker.tones.size(), 2u);
  EXPECT_GT(speaker.tones[0], 0);
  EXPECT_EQ(speaker.tones[1], 0);
  EXPECT_GT(clock.NowUs(), 0);
  EXPECT_EQ(m.video().CursorCol(), 0);
}

TEST(Video, BlinkToggleReflectedInModeControlByte) {
  Pc p;
  EXPECT_TRUE(p.m.video().BlinkEnabled());
  // 29h and 09h differ in bit 5 alone, the blink bit, so the toggle must leave the rest of the
  // byte as it was.
  EXPECT_EQ(p.Bda(pc::bda::kModeCtrl), 0x29);
  p.Int10(0x1003, 0x0000);
  EXPECT_FALSE(p.m.video().BlinkEnabled());
  EXPECT_EQ(p.Bda(pc::bda::kModeCtrl), 0x09);
  p.Int10(0x1003, 0x0005);  // neither 0 nor 1: ignored
  EXPECT_FALSE(p.m.video().BlinkEnabled());
  p.Int10(0x1003, 0x0001);
  EXPECT_TRUE(p.m.video().BlinkEnabled());
  EXPECT_EQ(p.Bda(pc::bda::kModeCtrl), 0x29);

  Pc mda(Adapter::kMda);  // no attribute controller: 10h is not there
  mda.Int10(0x1003, 0x0000);
  EXPECT_TRUE(mda.m.video().BlinkEnabled());
}

TEST(Video, BorderColour) {
  Pc p;
  p.Int10(0x1001, 0xFF00);
  EXPECT_EQ(p.m.video().Border(), 0xFF);
  EXPECT_EQ(p.Int10(0x1008).bh(), 0xFF);
  // 14h is 10h + 4: the low four bits give the border colour 4, and bit 4 is dropped. By contrast,
  // service 1001h above keeps all eight bits, as FFh shows.
  p.Int10(0x0B00, 0x0014);  // BH = 0: border; the intensity-palette bit is not a colour
  EXPECT_EQ(p.m.video().Border(), 4);
  p.Int10(0x0B00, 0x0101);  // BH = 1: palette select, not the border
  EXPECT_EQ(p.m.video().Border(), 4);
  Pc mda(Adapter::kMda);
  mda.Int10(0x1001, 0x0400);
  EXPECT_EQ(mda.m.video().Border(), 0);
}

// Programs detect the adapter by which services answer. A service the adapter lacks returns the
// registers as passed, so the expected values in those rows are the inputs themselves: AL = 0 from
// 1A00h and 1B00h, BL = 10h, and AL = 1 from 1201h.
TEST(Video, AdapterIdentificationServices) {
  struct Case {
    Adapter adapter;
    uint8_t dcc_al, dcc_bl;  // int 10h 1A00h
    uint8_t ega_bl;          // int 10h 12h BL=10h: memory size, or 10h unanswered
    uint8_t refresh_al;      // int 10h 12h BL=36h
    uint8_t state_al;        // int 10h 1Bh
  } cases[] = {
      {Adapter::kVga, 0x1A, 0x08, 0x03, 0x12, 0x1B},
      {Adapter::kEga, 0x00, 0x00, 0x03, 0x01, 0x00},
      {Adapter::kMda, 0x00, 0x00, 0x10, 0x01, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.adapter));
    Pc p(c.adapter);
    pc::Regs dcc = p.Int10(0x1A00);
    EXPECT_EQ(dcc.al(), c.dcc_al);
    EXPECT_EQ(dcc.bl(), c.dcc_bl);
    pc::Regs ega = p.Int10(0x1200, 0x0010);
    EXPECT_EQ(ega.bl(), c.ega_bl);
    if (c.ega_bl != 0x10) {
      EXPECT_EQ(ega.bh(), 0);  // colour display
    }
    EXPECT_EQ(p.Int10(0x1201, 0x0036).al(), c.refresh_al);
    // Refresh goes off just where the call above was answered with 12h; elsewhere the picture must
    // stay on.
    EXPECT_EQ(p.m.video().RefreshOn(), c.refresh_al != 0x12);
    // The state service fills a buffer at ES:DI, here 2000:0010, so the offsets below count from
    // 10h.
    pc::Regs r;
    r.ax = 0x1B00;
    r.es = 0x2000;
    r.di = 0x0010;
    p.m.Intr(0x10, r);
    EXPECT_EQ(r.al(), c.state_al);
    if (c.state_al) {
      EXPECT_EQ(p.m.mem().Read8(0x2000, 0x10 + 0x04), 3);   // mode
      EXPECT_EQ(p.m.mem().Read8(0x2000, 0x10 + 0x22), 25);  // rows
      EXPECT_EQ(p.m.mem().Read8(0x2000, 0x10 + 0x25), 0x08);
    }
  }
}

TEST(Video, RefreshOffAndOnAgain) {
  Pc p;
  EXPECT_EQ(p.Int10(0x1201, 0x0036).al(), 0x12);
  EXPECT_FALSE(p.m.video().RefreshOn());
  EXPECT_EQ(p.Int10(0x1200, 0x0036).al(), 0x12);
  EXPECT_TRUE(p.m.video().RefreshOn());
  p.Int10(0x1201, 0x0036);
  p.Int10(0x0003);  // a mode set turns the picture on
  EXPECT_TRUE(p.m.video().RefreshOn());
}

TEST(Video, GetModeAndUnknownCallsAnswerAsTheBios) {
  Pc p;
  // BH goes in as 5 to prove that the service overwrites it with the active page instead of
  // leaving it alone.
  pc::Regs r = p.Int10(0x0F00, 0x0500);
  EXPECT_EQ(r.al(), 3);
  EXPECT_EQ(r.ah(), 80);
  EXPECT_EQ(r.bh(), 0);
  pc::Regs unknown = p.Int10(0x4F00, 0x1234, 0x5678, 0x9ABC);  // VESA: not there
  EXPECT_EQ(unknown.ax, 0x4F00);
  EXPECT_EQ(unknown.bx, 0x1234);
  p.Int10(0x0013);  // a graphics mode: not modelled, text mode stays
  EXPECT_EQ(p.m.video().Mode(), 3);
}

// The counter goes up by one for a service that alters the screen or the cursor. Direct writes to
// text memory bypass it, and so do services that merely read, so an unchanged count doesn't prove
// unchanged text.
TEST(Video, ChangesCountServicesNotDirectWrites) {
  Pc p;
  uint64_t before = p.m.video().Changes();
  p.m.video().Text()[0] = 'd';
  EXPECT_EQ(p.m.video().Changes(), before);
  p.Int10(0x0900 | 'x', 0x0007, 1);
  p.Int10(0x0200, 0, 0, 0x0101);
  EXPECT_EQ(p.m.video().Changes(), before + 2);
  p.Int10(0x0F00);
  p.Int10(0x0300);
  EXPECT_EQ(p.m.video().Changes(), before + 2);
}

// The data area is a copy written for programs to read. The video object works from its own state,
// so poking 49 rows or mode 7 there moves neither the screen height nor the text address.
TEST(Video, DataAreaPokesDoNotMoveTheHardware) {
  Pc p;
  p.m.mem().Write8(pc::bda::kSeg, pc::bda::kRows, 49);
  p.m.mem().Write8(pc::bda::kSeg, pc::bda::kVideoMode, 7);
  EXPECT_EQ(p.m.video().Rows(), 25);
  EXPECT_EQ(p.m.video().TextLinear(), pc::kColourVideo);
}

TEST(Video, StatusPortShowsRetrace) {
  Pc p;
  bool seen_display = false, seen_retrace = false, seen_vertical = false;
  // The loop does nothing but read, so the port has to show display, retrace (bit 0) and vertical
  // retrace (bit 3) within 64 reads, or programs that poll for a change would hang.
  for (int i = 0; i < 64; ++i) {
    uint8_t v = p.m.In(0x3DA);
    seen_display |= !(v & 0x01);
    seen_retrace |= (v & 0x01) != 0;
    seen_vertical |= (v & 0x08) != 0;
  }
  EXPECT_TRUE(seen_display && seen_retrace && seen_vertical);
  Pc mda(Adapter::kMda);
  EXPECT_EQ(mda.m.In(0x3DA), 0xFF);  // no colour adapter there
  EXPECT_NE(mda.m.In(0x3BA), 0xFF);
}

TEST(Video, RandomServiceCallsKeepTheModelSound) {
  for (Adapter adapter : {Adapter::kVga, Adapter::kEga, Adapter::kMda}) {
    Pc p(adapter);
    // A fixed seed per adapter makes a failing run repeat exactly.
    std::mt19937 rng(int(adapter) + 1);
    for (int i = 0; i < 20000; ++i) {
      pc::Regs r;
      r.ax = uint16_t(rng());
      // AH is narrowed to 00h to 1Bh after AX is filled, so the calls fall in the range of
      // services tested above while AL stays fully random.
      r.set_ah(uint8_t(rng() % 0x1C));
      r.bx = uint16_t(rng());
      r.cx = uint16_t(rng());
      r.dx = uint16_t(rng());
      // ES is fixed so that a state block written to ES:DI lands from linear 30000h on, well away
      // from the data area and text memory checked below.
      r.es = 0x3000;
      r.di = uint16_t(rng());
      p.m.Intr(0x10, r);
      p.m.crt().Write(char(rng()));
    }
    int rows = p.m.video().Rows();
    // Whatever the calls did, the row count must be one that some scan line and font pairing
    // yields, and the data area must still agree with the video object.
    EXPECT_TRUE(rows == 25 || rows == 28 || rows == 43 || rows == 50) << rows;
    EXPECT_EQ(p.Bda(pc::bda::kRows), rows - 1);
    EXPECT_EQ(p.Bda(pc::bda::kVideoMode), p.m.video().Mode());
  }
}

}  // namespace
