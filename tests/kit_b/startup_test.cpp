// Door kit B's start-up and shutdown on the rig: the error screens, the
// records read and written back, the port opened, the capture file, the
// local screen set up below the status bar.
#include <gtest/gtest.h>

#include "pc/crt.h"
#include "pc/ports.h"
#include "pc/video.h"
#include "tests/kit_b/kit_fixture.h"

namespace kit_b_test {
namespace {

// Starts the door kit on a simulated PC with a BBS directory and caller, then judges it by exit
// code, screen rows, files and bytes sent. A test adjusts the BBS fields, builds a KitRun from
// them, and uses Run for a body that works with the kit, or RunExpectingStop where the program is
// to halt. Fields and environment have to be set before the KitRun is built, while drive files can
// still be replaced until it runs. ScreenRow counts from 0, whereas the kit's cursor counts from
// 1.
const std::string kRule(75, '-');
// FEh is the small filled square of the PC character set.
const std::string kSquare = "\xfe ";

// tail is the command line, system the value of the SYSTEM variable, and message the rows expected
// from row 2 on, below banner and rule.
struct StartCase {
  std::string tail;
  std::string system;
  std::vector<std::string> message;
};

TEST(KitBStartup, EveryFailureShowsTheBannerRuleAndMessageAndEndsWithZero) {
  const std::vector<StartCase> cases = {
      {"", "C:\\QZ", {"Usage  : DOORNAME <Node Number>"}},
      {"0 4", "C:\\QZ", {kSquare + "Invalid Node Number!"}},
      {"256 4", "C:\\QZ", {kSquare + "Invalid Node Number!"}},
      {"abc 4", "C:\\QZ", {kSquare + "Invalid Node Number!"}},
      {"-3 4", "C:\\QZ", {kSquare + "Invalid Node Number!"}},
      {"1 4",
       "",
       {kSquare + "You Must have enviroment SYSTEM set to point to your bbs path!",
        kSquare + "Example: SET SYSTEM=C:\\BBS\\"}},
      {"2 4", "c:\\qz", {kSquare + "File Not Found: C:\\QZ\\CONFIG.2"}},
  };
  for (const StartCase& c : cases) {
    SCOPED_TRACE(c.tail + " / " + c.system);
    rig::RigOptions options;
    options.environment = {{"SYSTEM", c.system}};
    // An empty system stands for a variable that is not set at all; OTHER keeps the environment
    // itself from being empty.
    if (c.system.empty()) options.environment = {{"OTHER", "x"}};
    KitRun run({}, c.tail, options);
    EXPECT_EQ(run.RunExpectingStop(), 0);
    EXPECT_EQ(run.rig->ScreenRow(0), "Quarry/Z DoorKit (Uart) v1.0 BETA");
    EXPECT_EQ(run.rig->ScreenRow(1), kRule);
    for (size_t i = 0; i < c.message.size(); ++i) EXPECT_EQ(run.rig->ScreenRow(int(i) + 2), c.message[i]);
    // The row after the message must be blank, so extra output fails too: with two message lines
    // that is row 4.
    EXPECT_EQ(run.rig->ScreenRow(int(c.message.size()) + 2), "");
  }
}

TEST(KitBStartup, AMissingDoorRecordNamesItsUpperCasedPath) {
  rig::QuarryBbs bbs;
  bbs.config = {{"DOORPATH", "c:\\qz\\nodoors"}};
  KitRun run(bbs);
  EXPECT_EQ(run.RunExpectingStop(), 0);
  EXPECT_EQ(run.rig->ScreenRow(2), kSquare + "File Not Found: C:\\QZ\\NODOORS\\QZDOOR.1");
}

TEST(KitBStartup, NodeAndSystemPathForms) {
  for (const std::string system : {"C:\\QZ", "C:\\QZ\\"}) {
    rig::QuarryBbs bbs;
    // 255 is the highest node, as 256 is refused above. It must match the command line, because
    // the node number is the extension of the file names.
    bbs.node = 255;
    rig::RigOptions options;
    options.environment = {{"SYSTEM", system}};
    KitRun run(bbs, "255 4", options);
    run.Run([&](kit_b::Kit& kit) {
      EXPECT_EQ(kit.NodeNumber(), 255);
      EXPECT_EQ(kit.BbsPath().str(), "C:\\QZ\\");
      EXPECT_EQ(kit.door_info().USERNAME().str(), "Jane Caller");
      EXPECT_EQ(kit.GraphicsMode().str(), "ANS");
    });
  }
}

TEST(KitBStartup, AShortConfigStopsWithARunTimeReadError) {
  KitRun run;
  // The file exists but is too short for its record, so the failure is Turbo Pascal's run-time
  // error 100, a disk read error, and not an error screen ending with 0.
  run.rig->drive_c.Write("QZ/CONFIG.1", std::string(9999, '\0'));
  EXPECT_EQ(run.RunExpectingStop(), 100);
}

TEST(KitBStartup, LowerCaseGraphicsIsAscii) {
  rig::QuarryBbs bbs;
  // The comparison is case-sensitive: "ans" does not count as "ANS" and falls back to ASC.
  bbs.door = {{"GRAPHICS", "ans"}};
  KitRun run(bbs);
  run.Run([](kit_b::Kit& kit) { EXPECT_EQ(kit.GraphicsMode().str(), "ASC"); });
}

TEST(KitBStartup, ShutdownRewritesOnlyTheChangedFieldsOfTheDoorRecord) {
  rig::QuarryBbs bbs = RemoteBbs();
  KitRun run(bbs);
  const std::string before = run.File("QZ/DOORS/QZDOOR.1");
  run.rig->At(0.5, [&] { run.rig->line.SetCarrier(false); });
  EXPECT_EQ(run.RunExpectingStop([](kit_b::Kit& kit) {
    kit.door_info().set_SFLAG(1);
    // The loop has no exit of its own: it ends when the carrier drops at 0.5 s and DoorPollKey
    // stops the program.
    for (;;) kit.DoorPollKey();
  }),
            0);
  common::DoorInfo expected = rig::ReadRecord<common::DoorInfo>(run.rig->drive_c, "QZ/DOORS/QZDOOR.1");
  const common::DoorInfo after = expected;
  EXPECT_EQ(after.CARRIERLOST(), 1);
  EXPECT_EQ(after.SFLAG(), 1);
  EXPECT_EQ(after.TIMELEFT(), 3600);  // half a second is no whole second
  std::string bytes = run.File("QZ/DOORS/QZDOOR.1");
  ASSERT_EQ(bytes.size(), before.size());
  // Counting differing bytes covers the whole record, including fields the test does not name; the
  // two changed fields account for one byte each.
  size_t differing = 0;
  for (size_t i = 0; i < bytes.size(); ++i) differing += bytes[i] != before[i];
  EXPECT_EQ(differing, 2u);  // CARRIERLOST and SFLAG
}

TEST(KitBStartup, NormalEndLeavesTheDoorRecordAndDeliversWhatWasQueued) {
  rig::QuarryBbs bbs = RemoteBbs();
  bbs.door.push_back({"CAPTURE", int64_t(1)});
  KitRun run(bbs);
  const std::string before = run.File("QZ/DOORS/QZDOOR.1");
  const std::string text(900, 'x');
  EXPECT_EQ(run.RunExpectingStop([&](kit_b::Kit& kit) {
    kit.DoorWrite(text);
    kit.DoorWrite("@X07");
    // Halting straight after the writes means that text still queued has to be sent during
    // shutdown.
    pc::Halt(0);
  }),
            0);
  EXPECT_EQ(run.File("QZ/DOORS/QZDOOR.1"), before);
  // The colour code @X07 becomes two sequences, a reset and then white foreground, and line and
  // capture file get the same bytes.
  EXPECT_EQ(run.Sent(), text + "\x1b[0m\x1b[37m");
  EXPECT_EQ(run.File("QZ/CAP/QZCAP1.CAP"), text + "\x1b[0m\x1b[37m");
}

TEST(KitBStartup, CaptureIsAppendedToAnExistingFile) {
  rig::QuarryBbs bbs;
  bbs.door = {{"CAPTURE", int64_t(1)}};
  KitRun run(bbs);
  // Written before the run starts, so the kit finds the file when it opens its capture.
  run.rig->drive_c.Write("QZ/CAP/QZCAP1.CAP", "old\r\n");
  run.Run([](kit_b::Kit& kit) { kit.DoorWriteRaw("new"); });
  EXPECT_EQ(run.File("QZ/CAP/QZCAP1.CAP"), "old\r\nnew");
}

TEST(KitBStartup, PortOpenFailuresShowOnlyTheMessageLine) {
  struct Case {
    int comport;
    std::string message;
  };
  // Two different refusals: 9 lies outside COM1-COM8, while 2 is a valid number whose open fails
  // with another code.
  for (const Case& c : {Case{9, "8904"}, Case{2, "8906"}}) {
    SCOPED_TRACE(c.comport);
    rig::QuarryBbs bbs = RemoteBbs();
    bbs.config = {{"COMPORT", int64_t(c.comport)}};
    KitRun run(bbs);
    EXPECT_EQ(run.RunExpectingStop(), 0);
    EXPECT_EQ(run.rig->ScreenRow(0), kSquare + "Failed to open port: " + c.message);
    EXPECT_EQ(run.rig->ScreenRow(1), "");
  }
}

TEST(KitBStartup, StatusBarTakesTheTopRowsAndOutputStartsBelowIt) {
  rig::QuarryBbs bbs;
  bbs.door = {{"STATUSBAR", int64_t(1)}, {"SFLAG", int64_t(1)}};
  KitRun run(bbs);
  run.Run([](kit_b::Kit& kit) {
    // The bar fills rows 1 and 2, so output begins at row 3, which is ScreenRow(2) below.
    EXPECT_EQ(kit.CursorY(), 3);
    kit.DoorWriteLn("Hello");
  });
  const std::string row1 = run.rig->ScreenRow(0);
  // The name is padded to 28 columns: 11 letters and 17 blanks.
  EXPECT_EQ(row1.substr(0, 28), "Jane Caller" + std::string(17, ' '));
  EXPECT_EQ(row1.substr(29, 12), "SecLvl:[30 ]");
  EXPECT_EQ(row1.substr(42, 9), "Left: 60 ");
  EXPECT_EQ(row1.substr(60, 14), "Flags:[AScqf-]");
  EXPECT_EQ(run.rig->ScreenRow(1).substr(0, 10), "Quarrytown");
  EXPECT_EQ(run.rig->ScreenRow(1).substr(29, 12), "CnfAxs:[   ]");
  // 14 + 16 * 1 = 1Eh, yellow on blue.
  EXPECT_EQ(run.rig->ScreenAttr(0, 0), 14 + 16 * 1);
  EXPECT_EQ(run.rig->ScreenRow(2), "Hello");
}

TEST(KitBStartup, WithoutTheBarTheConsoleGoesOnAtTheStartOfTheCursorsRowAndTheKitAtTheCursor) {
  // The console moves up a row (none above row 1) and ends the line; the
  // kit's own cursor starts where the cursor stood.
  struct Case {
    int x, y;         // the cursor before the start, 1-based
    int console_row;  // where raw output goes
  };
  // From row 7 the step up gives 6 and the line end 7 again. From row 1 there is no step up, so
  // the line end gives 2. The column makes no difference to the console.
  for (const Case& c : {Case{1, 1, 2}, Case{5, 1, 2}, Case{1, 7, 7}, Case{5, 7, 7}}) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    KitRun run;
    const int code = run.rig->Run([&](pc::Machine& m) {
      m.video().SetCursor(c.y - 1, c.x - 1);
      std::shared_ptr<kit_b::Kit> kit = kit_b::Kit::Start(m);
      kit->DoorInit();
      EXPECT_EQ(m.crt().WhereX(), 1);
      EXPECT_EQ(m.crt().WhereY(), c.console_row);
      // The kit's cursor is separate from the console's, which has just been checked to be at
      // column 1.
      EXPECT_EQ(kit->CursorX(), c.x);
      EXPECT_EQ(kit->CursorY(), c.y);
      kit->DoorWriteRaw("raw");
      EXPECT_EQ(run.rig->ScreenRow(c.console_row - 1), "raw");
    });
    EXPECT_EQ(code, 0);
  }
}

TEST(KitBStartup, PortSpeedZeroKeepsTheUartsRateAndALocalLogonOpensNoPort) {
  struct Case {
    rig::FieldList door;
    uint32_t baud;  // as the UART has it after start-up; 0 = no port
  };
  // The last case has no caller fields, which makes it a local logon.
  for (const Case& c : {Case{rig::QuarryCaller(0), 19200}, Case{rig::QuarryCaller(2400), 2400}, Case{{}, 0}}) {
    SCOPED_TRACE(c.baud);
    rig::QuarryBbs bbs;
    bbs.door = c.door;
    KitRun run(bbs);
    const int code = run.rig->Run([&](pc::Machine& m) {
      // The BBS left the UART at 19200 bit/s, 7-E-1.
      m.Out(0x3FB, 0x80);
      // With the divisor latch opened by 80h, a divisor of 6 gives 115200 / 6 = 19200.
      m.Out(0x3F8, 6);
      m.Out(0x3F9, 0);
      // 1Ah is 7 data bits 02h, parity on 08h and even 10h; bit 7 clear closes the divisor latch
      // again.
      m.Out(0x3FB, 0x1A);
      std::shared_ptr<kit_b::Kit> kit = kit_b::Kit::Start(m);
      kit->DoorInit();
      kit->DoorWrite("hello");
      if (c.baud == 0) {
        EXPECT_EQ(kit->port(), nullptr);
        // The line register still holds the BBS's value, so a local logon leaves the UART's format
        // alone.
        EXPECT_EQ(m.In(0x3FB), 0x1A);
        return;
      }
      ASSERT_NE(kit->port(), nullptr);
      uint32_t baud = 0;
      uint8_t parity = 0, data_bits = 0, stop_bits = 0;
      kit->serial().ops.PortGetLine(kit->serial(), kit->port(), baud, parity, data_bits, stop_bits, true);
      EXPECT_EQ(baud, c.baud);
      // Speed 0 keeps the rate only: the format changes from 7-E-1 to 8-N-1 in both remote cases.
      EXPECT_EQ(parity, kit_b::kParityNone);
      EXPECT_EQ(data_bits, 8);
      EXPECT_EQ(stop_bits, 1);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(run.Sent(), c.baud ? "hello" : "");
  }
}

}  // namespace
}  // namespace kit_b_test
