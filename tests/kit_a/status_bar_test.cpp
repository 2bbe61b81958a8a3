// The sysop's status bar and the local screen's hot keys of kit A, read back
// from the local video memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/crt.h"
#include "pc/machine.h"
#include "pc/video.h"
#include "tests/kit_a/kit_fixture.h"

namespace kit_a_test {
namespace {

// A whole row of the local screen, trailing blanks kept.
std::string FullRow(rig::Rig& r, int row) {
  pc::Video& v = r.machine().video();
  // Text memory has two bytes per cell, character then attribute, and row counts from 0. With 80
  // columns row 1 starts at byte 160.
  const uint8_t* cells = v.Text() + row * v.Columns() * 2;
  std::string out;
  for (int c = 0; c < v.Columns(); ++c) out += char(cells[c * 2]);
  return out;
}

std::string Padded(std::string s, size_t width = 80) {
  // This cuts as well as pads, so a text longer than the width loses its end.
  s.resize(width, ' ');
  return s;
}

rig::KorvenBbs BarBbs(rig::FieldList door = {}, rig::FieldList config = {}) {
  rig::KorvenBbs bbs;
  bbs.door = {{"STATUSBAR", int64_t(1)}};
  // STATUSBAR comes first and the caller's fields after it, in the order given.
  bbs.door.insert(bbs.door.end(), door.begin(), door.end());
  bbs.config = std::move(config);
  return bbs;
}

std::string Heap(kit_a::Kit& kit) {
  // The figure depends on what the kit has allocated, so it has to be taken inside the run, after
  // DoorInit.
  return Padded(std::to_string(kit.machine().runner().heap().MemAvail() / 1024) + "k", 10);
}

// Ten characters of label and 30 of value fill the left 40 columns; the pages that begin with it
// differ in the right half.
const std::string kLocation = " Location:" + Padded("Elsewhere", 30);

TEST(StatusBar, FirstRowNameTimeAndFlags) {
  struct Case {
    rig::FieldList door;
    // In seconds; the bar shows whole minutes cut toward zero. So 59 gives 0, -61 gives -1, and
    // 2147483647 gives 35791394 with 7 seconds left over.
    int32_t time_left;
    // A capital letter marks a flag as on. F is raised by FFLAG and by FFLAGALT alike.
    std::string time, flags;
    std::string name = "John Caller";
  };
  const std::vector<Case> cases = {
      {{}, 3600, "60", "Ascqf"},
      {{{"GRAPHICS", "ans"}}, 59, "0", "ascqf"},  // only "ANS" as it stands shows A
      {{{"GRAPHICS", "ASC"}, {"SFLAG", int64_t(1)}, {"CFLAG", int64_t(1)}, {"FFLAGALT", int64_t(1)}},
       -61,
       "-1",
       "aSCqF"},
      {{{"FFLAG", int64_t(1)}, {"USERNAME", std::string(30, 'N')}},
       2147483647,
       "35791394",
       "AscqF",
       std::string(30, 'N')},
  };
  for (const Case& c : cases) {
    KitRun run(BarBbs(c.door));
    run.Run([&](kit_a::Kit& kit) {
      // Set after the start-up and right before drawing, so that the bar shows this value.
      kit.door_info().set_TIMELEFT(c.time_left);
      kit.DrawStatusBar();
    });
    // Right-aligned in ten columns: "35791394" gets two blanks before it.
    std::string time(10 - c.time.size(), ' ');
    // The widths add up to the full row: 6 + 30 + 10 + 10 + 16 + 5 + 3 = 80.
    EXPECT_EQ(FullRow(*run.rig, 0),
              " User:" + Padded(c.name, 30) + "     Time:" + time + c.time + "        Flags: [" + c.flags + "-] ")
        << c.time;
  }
}

TEST(StatusBar, SecondRowOfEveryPage) {
  // The values exercise the formatting: 1234567.6 bytes round to 1234568, and passwords come out
  // as one asterisk per character, so an empty one shows none.
  rig::KorvenBbs bbs = BarBbs({{"PASSWORD", "0123456789"},
                               {"UPBYTES", 1234567.6},
                               {"UPFILES", int64_t(12)},
                               {"DLBYTES", 0.0},
                               {"DLFILES", int64_t(0)},
                               {"CONFACCESS", "AB"},
                               {"SECURITY", int64_t(7)},
                               {"HIDDEN", int64_t(1)}},
                              {{"SYSPASSWORD1", "abc"},
                               {"SYSPASSWORD2", ""},
                               {"NEWUSERPASSWORD", "new"},
                               {"VIPPASSWORD", std::string(15, 'v')}});
  KitRun run(bbs);
  run.Run([&](kit_a::Kit& kit) {
    const std::string heap = Heap(kit);
    // Pages without content of their own show the bare heap figure from column 64 on: 40 columns
    // of location and 23 blanks come before it. Pages 11, 12 and 14 keep it in that same place.
    const std::string plain = Padded(kLocation + std::string(23, ' ') + heap);
    struct Case {
      int page;
      std::string row;
    };
    const std::vector<Case> cases = {
        {1, kLocation + " Heap memory: " + heap + std::string(16, ' ')},
        {2, kLocation + " UL:" + Padded("1234568(12)", 16) + " DL:" + Padded("0(0)", 16)},
        {3, kLocation + " Next event:" + Padded("00:00 BBS Reset", 28)},  // the start-up placeholder
        {4, kLocation + " ConfAxx: [AB ] Securitylevel: [  7]    "},
        {9, Padded(" Hidden: Yes Lines: 24")},
        {10, " Password:" + Padded("**********", 30) + " Heap memory: " + heap + std::string(16, ' ')},
        {11, Padded(" System password:" + Padded("***", 15) + std::string(31, ' ') + heap)},
        {12, Padded(" System password:" + std::string(46, ' ') + heap)},
        {14, Padded(" Newuser password:" + Padded("***", 15) + " VIP password:" + std::string(15, '*') + " " + heap)},
        {16, " INCOMMING CALL!" + std::string(24, ' ') + " Heap memory: " + heap + std::string(16, ' ')},
        {5, plain},
        {8, plain},
        {13, plain},
        {15, plain},
        {17, plain},
        {22, plain},
        {255, plain},
    };
    for (const Case& c : cases) {
      // The page is a byte, and a number without a page of its own, up to 255, must still draw the
      // plain row.
      kit.session().STATUSPAGE = uint8_t(c.page);
      // All pages are drawn in one run over each other, so comparing the full 80 columns also
      // catches text left from the page before.
      kit.DrawStatusBar();
      EXPECT_EQ(FullRow(*run.rig, 1), c.row) << "page " << c.page;
    }
  });
}

TEST(StatusBar, AttributesCursorAndWindow) {
  KitRun run(BarBbs({{"PAGED", int64_t(1)}}, {{"PAGEDCOLOR", int64_t(14)}}));
  run.Run([&](kit_a::Kit& kit) {
    pc::Crt& crt = kit.machine().crt();
    // The position is relative to the window, so row 4 here is row 6 of the screen. The bar lies
    // outside the window and has to change it for a while.
    crt.GotoXY(5, 4);
    crt.SetTextAttr(0x2A);
    // Page 16 draws the incoming-call text, which is to blink in the same colour as the name.
    kit.session().STATUSPAGE = 16;
    kit.DrawStatusBar();
    // Drawn, then everything put back: window below the bar, cursor,
    // attribute, the normal cursor shape, blinking backgrounds.
    EXPECT_EQ(crt.WindMinY(), 3);
    EXPECT_EQ(crt.WhereX(), 5);
    EXPECT_EQ(crt.WhereY(), 4);
    EXPECT_EQ(crt.TextAttr(), 0x2A);
    EXPECT_EQ(kit.machine().video().CursorShape(), 0x0506);
    EXPECT_TRUE(kit.machine().video().BlinkEnabled());
  });
  rig::Rig& r = *run.rig;
  EXPECT_EQ(r.ScreenAttr(0, 0), 0x1F);   // white on blue
  // 0x9E is the blink bit 0x80, the blue background 0x10 and PAGEDCOLOR 14 (0x0E).
  EXPECT_EQ(r.ScreenAttr(0, 6), 0x9E);   // the paged caller's name: yellow, blink bit set
  EXPECT_EQ(r.ScreenAttr(0, 35), 0x9E);  // 30 columns of it
  EXPECT_EQ(r.ScreenAttr(0, 36), 0x1F);
  EXPECT_EQ(r.ScreenAttr(1, 15), 0x9E);  // " INCOMMING CALL!"
  // The highlighted text is 16 characters long and covers columns 0-15, so the normal colour
  // resumes here.
  EXPECT_EQ(r.ScreenAttr(1, 16), 0x1F);
  EXPECT_EQ(r.ScreenAttr(1, 79), 0x1F);
}

// Every character of the bar is written while the cursor is hidden.
TEST(StatusBar, CursorHiddenWhileDrawing) {
  KitRun run(BarBbs());
  run.Run([&](kit_a::Kit& kit) {
    pc::Cpu& cpu = kit.machine().cpu();
    // Interrupt 0x10 is the video BIOS. The hook counts and then passes each call on, so the bar
    // is still drawn.
    const pc::Vector bios = cpu.GetVector(0x10);
    int writes = 0, visible_writes = 0;
    cpu.SetVector(0x10, pc::MakeVector([&](pc::Regs& r) {
                    // Function 9 writes a character with its attribute.
                    if (r.ah() == 0x09) {
                      ++writes;
                      // Bit 5 of the cursor's start line, 0x20 in the high byte, turns the cursor
                      // off; 0x26 has it set.
                      if (kit.machine().video().CursorShape() != 0x2607) ++visible_writes;
                    }
                    (*bios)(r);
                  }));
    kit.DrawStatusBar();
    // The hook refers to local variables of this body, so it must be gone before they are.
    cpu.SetVector(0x10, bios);
    // Two rows of 80 columns, with one call per character.
    EXPECT_EQ(writes, 160);
    EXPECT_EQ(visible_writes, 0);
    EXPECT_EQ(kit.machine().video().CursorShape(), 0x0506);
  });
}

TEST(StatusBar, HiddenBarDrawsNothing) {
  KitRun run;
  run.Run([](kit_a::Kit& kit) {
    kit.DrawStatusBar();
    // A bar that is hidden from the start still leaves its two rows outside the window; only
    // ToggleStatusBar widens it.
    EXPECT_EQ(kit.machine().crt().WindMinY(), 3);  // DoorInit's window
  });
  EXPECT_EQ(run.rig->ScreenRow(0), "");
  EXPECT_EQ(run.rig->ScreenRow(1), "");
}

TEST(WriteAttrText, StopsAtTheWindowsLastColumn) {
  KitRun run;
  run.Run([](kit_a::Kit& kit) {
    pc::Crt& crt = kit.machine().crt();
    crt.Window(1, 1, 80, 25);
    crt.GotoXY(77, 5);
    // From column 77, a, b and c take 77-79. Then d, e and f are all written to column 80, each
    // over the one before, which leaves "abcf".
    kit.WriteAttrText(0x4E, "abcdef");
    // The cursor stays on the last column and does not wrap, so the row below is untouched.
    EXPECT_EQ(crt.WhereX(), 80);
    EXPECT_EQ(crt.WhereY(), 5);
  });
  EXPECT_EQ(FullRow(*run.rig, 4).substr(76), "abcf");
  EXPECT_EQ(run.rig->ScreenAttr(4, 79), 0x4E);
  EXPECT_EQ(run.rig->ScreenRow(5), "");
}

TEST(ToggleStatusBar, TwiceGivesBackScreenAndCursor) {
  KitRun run(BarBbs());
  // The keys are queued before the run. DoorGetKey handles both F10 presses itself and returns
  // only with the x.
  run.rig->console.Press(0x4400);  // F10
  run.rig->console.Press(0x4400);
  run.rig->console.Press(0x1E78);  // x
  run.Run([&](kit_a::Kit& kit) {
    kit.LocalShow("line one\r\nline two");
    pc::Crt& crt = kit.machine().crt();
    const std::string before = run.rig->ScreenText();
    const int x = crt.WhereX(), y = crt.WhereY();
    EXPECT_EQ(kit.DoorGetKey(), 'x');
    EXPECT_EQ(run.rig->ScreenText(), before);
    EXPECT_EQ(crt.WhereX(), x);
    EXPECT_EQ(crt.WhereY(), y);
    EXPECT_EQ(crt.WindMinY(), 3);
    EXPECT_EQ(kit.door_info().STATUSBAR(), 1);
    EXPECT_EQ(kit.session().LINECOUNT, 2);  // the bar's two rows count again
  });
}

TEST(ToggleStatusBar, HidingBlanksTheRowsAndWidensTheWindow) {
  KitRun run(BarBbs());
  run.Run([&](kit_a::Kit& kit) {
    kit.LocalShow("text");
    pc::Crt& crt = kit.machine().crt();
    kit.ToggleStatusBar();
    EXPECT_EQ(kit.door_info().STATUSBAR(), 0);
    // The bar's rows no longer count toward a page; showing the bar again brings the count to 2,
    // as the test above expects.
    EXPECT_EQ(kit.session().LINECOUNT, 0);
    EXPECT_EQ(crt.WindMinY(), 1);
    EXPECT_EQ(crt.WhereX(), 5);  // the same place on the screen
    // Window row 1 was screen row 3 while the window began below the bar. With the window starting
    // at row 1, the same place is row 3.
    EXPECT_EQ(crt.WhereY(), 3);
  });
  EXPECT_EQ(run.rig->ScreenRow(0), "");
  // The freed rows get attribute 0 as well as blanks, so no blue stripe stays behind.
  EXPECT_EQ(run.rig->ScreenAttr(0, 0), 0x00);
  EXPECT_EQ(run.rig->ScreenAttr(1, 79), 0x00);
  EXPECT_EQ(run.rig->ScreenRow(2), "text");
}

TEST(ToggleScreenLines, FiftyLinesAndBack) {
  KitRun run(BarBbs());
  run.Run([&](kit_a::Kit& kit) {
    pc::Crt& crt = kit.machine().crt();
    // The 23 rows fill the window exactly. The last has no line end, since one more would scroll
    // the first row away.
    for (int i = 1; i <= 23; ++i) kit.LocalShow("row " + std::to_string(i) + (i < 23 ? "\r\n" : ""));
    crt.GotoXY(4, 10);
    kit.ToggleScreenLines();
    EXPECT_EQ(crt.ScreenHeight(), 50);
    EXPECT_EQ(kit.session().SCREENBOTTOM, 50);
    EXPECT_EQ(crt.WindMaxY(), 50);
    EXPECT_EQ(crt.WhereX(), 4);
    EXPECT_EQ(crt.WhereY(), 10);
    // The slot that SaveScreen uses must be free again after the switch.
    EXPECT_FALSE(kit.ScreenSaved());
    // Screen rows count from 0 and the bar takes two, so text row 1 is at index 2.
    for (int i = 1; i <= 23; ++i) EXPECT_EQ(run.rig->ScreenRow(i + 1), "row " + std::to_string(i));
    EXPECT_EQ(FullRow(*run.rig, 0).substr(0, 6), " User:");

    crt.GotoXY(7, 40);
    kit.ToggleScreenLines();
    EXPECT_EQ(crt.ScreenHeight(), 25);
    EXPECT_EQ(kit.node_config().LINES25(), 1);
    EXPECT_EQ(kit.node_config().LINES50(), 0);
    EXPECT_EQ(crt.WhereX(), 7);
    // The cursor moves up by the 25 lines lost: 40 - 25 = 15.
    EXPECT_EQ(crt.WhereY(), 15);  // row 40 of the window moves to row 15
    // The text is not moved with the cursor: row 23 is still on the last line, index 24.
    EXPECT_EQ(run.rig->ScreenRow(24), "row 23");
  });
}

TEST(ToggleScreenLines, AnAdapterWithoutFiftyLinesStaysAtTwentyFive) {
  rig::RigOptions options;
  // The MDA has no 50-line text mode, so the switch must end with the text, the window and the
  // flags as they were.
  options.adapter = pc::Adapter::kMda;
  KitRun run(BarBbs(), "1 4", options);
  run.Run([&](kit_a::Kit& kit) {
    kit.LocalShow("kept");
    kit.ToggleScreenLines();
    pc::Crt& crt = kit.machine().crt();
    EXPECT_EQ(crt.ScreenHeight(), 25);
    EXPECT_EQ(kit.session().SCREENBOTTOM, 25);
    EXPECT_EQ(kit.node_config().LINES25(), 1);
    EXPECT_EQ(crt.WindMinY(), 3);
    EXPECT_EQ(crt.WindMaxY(), 25);
  });
  EXPECT_EQ(run.rig->ScreenRow(2), "kept");
}

TEST(MonoNode, ScreenAndSavedScreenAtB000) {
  // A MONO node uses mode 7 on a colour-capable VGA too, so both adapters have to keep their text
  // at the monochrome address.
  for (pc::Adapter adapter : {pc::Adapter::kVga, pc::Adapter::kMda}) {
    rig::RigOptions options;
    options.adapter = adapter;
    KitRun run(BarBbs({}, {{"MONO", int64_t(1)}}), "1 4", options);
    run.Run([&](kit_a::Kit& kit) {
      kit.ClearLocalScreen();
      EXPECT_EQ(kit.machine().video().Mode(), 7);
      kit.LocalShow("mono text");
      kit.SaveScreen();
      // The escape sequence clears the screen, so "mono text" can come back only from the saved
      // copy.
      kit.LocalShow("\x1b[2Jother");
      kit.RestoreScreen();
    });
    pc::Video& v = run.rig->machine().video();
    EXPECT_EQ(v.TextLinear(), 0xB0000u);
    EXPECT_EQ(run.rig->ScreenRow(2), "mono text");  // ScreenRow reads the adapter's memory
    EXPECT_EQ(FullRow(*run.rig, 0).substr(0, 6), " User:");
  }
}

TEST(SaveScreen, RestoresCellsAndCursorAndDoorCloseFreesTheSlot) {
  KitRun run(BarBbs());
  run.Run([&](kit_a::Kit& kit) {
    pc::Crt& crt = kit.machine().crt();
    kit.LocalShow("saved");
    kit.SaveScreen();
    EXPECT_TRUE(kit.ScreenSaved());
    kit.LocalShow("\r\nchanged");
    kit.RestoreScreen();
    EXPECT_FALSE(kit.ScreenSaved());
    // After the five letters of "saved" the cursor stood in column 6 of the first window row.
    EXPECT_EQ(crt.WhereX(), 6);
    EXPECT_EQ(crt.WhereY(), 1);
  });
  EXPECT_EQ(run.rig->ScreenRow(2), "saved");
  EXPECT_EQ(run.rig->ScreenRow(3), "");

  // A slot still held at DoorClose goes back to the heap with the rest.
  size_t left[2];
  // The first pass closes without a saved screen, the second with one still held; equal free
  // memory afterwards means that the slot was released.
  for (int save : {0, 1}) {
    KitRun closed(BarBbs());
    closed.RunExpectingStop([&](kit_a::Kit& kit) {
      if (save) kit.SaveScreen();
      // DoorClose ends the program, hence the run that expects a stop.
      kit.DoorClose(0, "", kit_a::Hangup::kNo);
    });
    left[save] = closed.rig->machine().runner().heap().MemAvail();
  }
  EXPECT_EQ(left[0], left[1]);
}

TEST(ToggleCapture, OpensAndClosesTheNodesCaptureFile) {
  // The door record says node 7 while the door runs on node 3, so the two possible file names
  // differ.
  rig::KorvenBbs bbs = BarBbs({{"NODE", int64_t(7)}});
  bbs.node = 3;
  KitRun run(bbs, "3 4");
  run.rig->drive_c.Write("KORVEN/LOGS/KORCAP.3", "old\r\n");
  // Each Alt-Q is followed by an ordinary key, because DoorGetKey returns only for that one; the
  // text written between the two calls falls into the capture.
  for (uint16_t k : {0x1000 /* Alt-Q */, 0x1E61 /* a */, 0x1000, 0x1E62 /* b */}) run.rig->console.Press(k);
  run.Run([&](kit_a::Kit& kit) {
    EXPECT_EQ(kit.DoorGetKey(), 'a');
    EXPECT_TRUE(kit.Capturing());
    // The flags start at column 72, so 71 is the bracket before them. The capital Q stands for the
    // running capture.
    EXPECT_EQ(FullRow(*run.rig, 0).substr(71), "[AscQf-] ");  // the bar shows it at once
    kit.DoorWriteLn("captured");
    EXPECT_EQ(kit.DoorGetKey(), 'b');
    EXPECT_FALSE(kit.Capturing());
    kit.DoorWriteLn("not captured");
  });
  // The file the start-up would continue: named by the node the door runs on.
  EXPECT_EQ(run.File("KORVEN/LOGS/KORCAP.3"), "old\r\ncaptured\r\n");
  EXPECT_FALSE(run.Exists("KORVEN/LOGS/KORCAP.7"));
}

TEST(ViewLocalFile, SysopNamesAFileTheCallerSees) {
  rig::KorvenBbs bbs = BarBbs();
  // A caller on the UART is needed here, or nothing would be sent and the checks for the sysop's
  // private text would prove nothing.
  bbs.config = rig::UartCaller();
  // Entries count from 0 here, so the last one, 73, is string 74 for the kit.
  bbs.strings.resize(74);
  bbs.strings[70] = "[more]";
  bbs.strings[72] = "Sysop shows you a file";
  bbs.strings[73] = "Here it is";
  KitRun run(bbs);
  run.rig->drive_c.Write("KORVEN/SHOW.TXT", "file body\r\n");
  // All input is queued beforehand: the hot key, the file name with its Enter, then a key for the
  // pause after the file.
  run.rig->console.Press(0x2F00);  // Alt-V
  run.rig->console.Type("C:\\KORVEN\\SHOW.TXT\r");
  run.rig->console.Press(0x1E61);  // the pause
  run.rig->console.Press(0x1E7A);  // z
  run.Run([&](kit_a::Kit& kit) {
    kit.LocalShow("before");
    EXPECT_EQ(kit.DoorGetKey(), 0);  // Alt-V returns 0
    // The sysop's dialogue is laid over the saved screen, and the slot must be released when the
    // viewing ends.
    EXPECT_FALSE(kit.ScreenSaved());
    EXPECT_EQ(kit.session().PAUSEON, 1);
  });
  const std::string sent = run.Sent();
  EXPECT_NE(sent.find("Sysop shows you a file"), std::string::npos);
  EXPECT_NE(sent.find("Here it is"), std::string::npos);
  EXPECT_NE(sent.find("file body"), std::string::npos);
  EXPECT_NE(sent.find("[more]"), std::string::npos);
  EXPECT_EQ(sent.find("Enter local filename"), std::string::npos);
  EXPECT_EQ(sent.find("SHOW.TXT"), std::string::npos);                               // the sysop's typing stays local
  EXPECT_EQ(run.rig->ScreenText().find("Enter local filename"), std::string::npos);  // screen restored
}

// The status bar and the sysop's local screens are never sent to the caller.
TEST(HotKeys, LocalOnlyKeysSendNothing) {
  rig::KorvenBbs bbs = BarBbs();
  bbs.config = rig::UartCaller();
  KitRun run(bbs);
  // F10 and Alt-Q come twice, so the bar and the capture end as they began. 0x7800 to 0x8100 are
  // Alt-1 to Alt-0. The plain a at the end is what lets DoorGetKey return.
  const uint16_t keys[] = {0x4400, 0x4400, 0x1E00, 0x2E00, 0x2100, 0x2200, 0x3200, 0x3200,
                           0x1000, 0x1000, 0x1700, 0x1700, 0x7800, 0x7900, 0x7A00, 0x7B00,
                           0x7C00, 0x7D00, 0x7E00, 0x7F00, 0x8000, 0x8100, 0x4100, 0x1E61};
  for (uint16_t k : keys) run.rig->console.Press(k);
  run.Run([&](kit_a::Kit& kit) {
    EXPECT_EQ(kit.DoorGetKey(), 'a');
    // Alt-0 is the last of the ten number keys pressed and selects page 10.
    EXPECT_EQ(kit.session().STATUSPAGE, 10);
  });
  EXPECT_EQ(run.Sent(), "");
}

}  // namespace
}  // namespace kit_a_test
