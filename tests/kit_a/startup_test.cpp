// Door kit A's start-up and shutdown: the error screens and exit codes, what
// DoorInit loads and sets up, DoorClose's report, the log and capture files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "pc/crt.h"
#include "tests/kit_a/kit_fixture.h"

namespace kit_a_test {
namespace {

// Characters of the PC's code page 437: 196 is a horizontal line, 254 a small filled square.
const std::string kRule(76, char(196));
const std::string kSquare(1, char(254));

struct ErrorCase {
  // Becomes the suffix of the test's name, so it must be unique and made of letters and digits.
  const char* name;
  const char* korven;  // null: not set
  // The command line after the program name: the node number comes first.
  const char* tail;
  // The text below the rule, without its line end; the test adds that.
  std::string message;
};

class StartupErrors : public testing::TestWithParam<ErrorCase> {};

// Each case has to stop inside DoorInit, so no body is passed to the run. The screen is compared
// as a whole, which also catches extra lines.
TEST_P(StartupErrors, ClearScreenBannerRuleMessageExitOne) {
  const ErrorCase& c = GetParam();
  rig::RigOptions options;
  // Giving the whole list leaves KORVEN unset unless the case supplies it.
  options.environment = {{"PATH", "C:\\"}};
  if (c.korven) options.environment.push_back({"KORVEN", c.korven});
  rig::KorvenBbs bbs = RemoteBbs();
  KitRun run(bbs, c.tail, options);
  // Old text on the screen makes the comparison below fail if the start-up does not clear it
  // first.
  run.rig->machine().crt().WriteLn("left by the BBS");
  EXPECT_EQ(run.RunExpectingStop(), 1);
  EXPECT_EQ(run.rig->ScreenText(), "kORVEN UART doorkit Version 1.1\n" + kRule + "\n" + c.message + "\n");
  // The errors come up with a remote caller configured, and still nothing may go out on the line.
  EXPECT_EQ(run.Sent(), "");
}

// Nodes 0 and 226 lie just outside 1-225. 300 would wrap to 44 in a byte and pass, so the range
// has to be tested on the full number. Node 7 is in range and gets as far as the missing CONFIG
// file, whose path must have one backslash whether or not KORVEN ends in one.
INSTANTIATE_TEST_SUITE_P(
    Kit, StartupErrors,
    testing::Values(
        ErrorCase{"NoKorven", nullptr, "1 4", kSquare + " Set enviromentstring (e.g. SET KORVEN=C:\\KORVEN)"},
        ErrorCase{"NoNode", "C:\\KORVEN", "", kSquare + " Nodenumber expected on Commandline [1-225]"},
        ErrorCase{"NodeZero", "C:\\KORVEN", "0 4", kSquare + " Nodenumber expected on Commandline [1-225]"},
        ErrorCase{"Node226", "C:\\KORVEN", "226 4", kSquare + " Nodenumber expected on Commandline [1-225]"},
        ErrorCase{"Node300", "C:\\KORVEN", "300 4", kSquare + " Nodenumber expected on Commandline [1-225]"},
        ErrorCase{"NodeLetter", "C:\\KORVEN", "x 4", kSquare + " Nodenumber expected on Commandline [1-225]"},
        ErrorCase{"NoConfig", "C:\\KORVEN", "7 4", kSquare + " C:\\KORVEN\\CONFIG.7 does not exist!"},
        ErrorCase{"NoConfigTrailingBackslash", "C:\\KORVEN\\", "7 4",
                  kSquare + " C:\\KORVEN\\CONFIG.7 does not exist!"}),
    [](const testing::TestParamInfo<ErrorCase>& p) { return std::string(p.param.name); });

TEST(DoorInit, NodeNumbersAtTheEndsOfTheRangeAreAccepted) {
  for (int node : {1, 225}) {
    rig::KorvenBbs bbs;
    bbs.node = node;
    KitRun run(bbs, std::to_string(node) + " 4");
    EXPECT_EQ(run.Run([&](kit_a::Kit& kit) { EXPECT_EQ(kit.NodeNumber(), node); }), 0) << node;
  }
}

TEST(DoorInit, NodeTextAsTypedIsTestedTheNumberIsLoaded) {
  rig::KorvenBbs bbs;
  bbs.config = {{"BOARDNAME", "Node one"}};
  KitRun run(bbs, "01 4");
  // CONFIG.01 only has to exist. Its 12 bytes are no full record, so loading it would stop the
  // start-up with 100; BOARDNAME shows that CONFIG.1 was read instead.
  run.rig->drive_c.Write("KORVEN/CONFIG.01", "not a record");
  EXPECT_EQ(run.Run([](kit_a::Kit& kit) {
    EXPECT_EQ(kit.NodeNumber(), 1);
    EXPECT_EQ(kit.node_config().BOARDNAME(), "Node one");
    EXPECT_EQ(kit.door_info().USERNAME(), "John Caller");
  }),
            0);
}

TEST(DoorInit, StringTableAndQuickStart) {
  rig::KorvenBbs bbs;
  // The vector counts from 0 and GetString from 1, so entry 49 here is string 50 there.
  bbs.strings.resize(200);
  bbs.strings[0] = "first";
  bbs.strings[49] = "fifty";
  bbs.strings[50] = "fifty-one";
  bbs.strings[199] = "last";
  KitRun run(bbs);
  run.Run([](kit_a::Kit& kit) {
    EXPECT_EQ(kit.GetString(1), "first");
    EXPECT_EQ(kit.GetString(50), "fifty");
    EXPECT_EQ(kit.GetString(51), "fifty-one");
    EXPECT_EQ(kit.GetString(200), "last");
    // An index past the table returns this fixed text and does not stop the program.
    EXPECT_EQ(kit.GetString(201), "STRINGBASE ERROR! INDEX OUT OF RANGE!");
    EXPECT_FALSE(kit.QuickStart());
  });
  // The same table is on the disk, but the word QUICK in any mixture of case leaves it unread.
  // Strings within the range are then empty, not the out-of-range text.
  KitRun quick(bbs, "1 qUiCk");
  quick.Run([](kit_a::Kit& kit) {
    EXPECT_TRUE(kit.QuickStart());
    EXPECT_EQ(kit.GetString(1), "");
    EXPECT_EQ(kit.GetString(200), "");
  });
}

TEST(DoorInit, ShortStringTable) {
  rig::KorvenBbs bbs;
  // Keeps the rig from writing a full table, so that only the test's own file is there.
  bbs.write_strings = false;
  {
    KitRun run(bbs);
    std::string table(150 * 256, '\0');
    // A string takes 256 bytes, a length byte and up to 255 characters, so string 150 starts at
    // 149 * 256 = 38144.
    table[149 * 256] = 3;
    table.replace(149 * 256 + 1, 3, "end");
    run.rig->drive_c.Write("KORVEN/STRS1.1", table);
    EXPECT_EQ(run.Run([](kit_a::Kit& kit) {
      EXPECT_EQ(kit.GetString(150), "end");
      // String 151 is within the index range but not in the file, and reads as empty.
      EXPECT_EQ(kit.GetString(151), "");
    }),
              0);
  }
  {
    KitRun run(bbs);
    // The tenth byte of string 150 is the last one, so that string cannot be read whole. 100 is
    // Pascal's disk read error.
    run.rig->drive_c.Write("KORVEN/STRS1.1", std::string(149 * 256 + 10, '\0'));
    EXPECT_EQ(run.RunExpectingStop(), 100);  // fewer than 150 strings
  }
}

// The door record may be missing and leaves empty fields, while a configuration that is too short
// ends the program.
TEST(DoorInit, MissingOrShortRecords) {
  {
    KitRun run;
    // The rig has written the file by now, so it must be removed between building the run and
    // starting it.
    std::filesystem::remove(run.rig->drive_c / "KORVEN/DOORS/KORDOOR.1");
    EXPECT_EQ(run.Run([](kit_a::Kit& kit) {
      EXPECT_EQ(kit.door_info().USERNAME(), "");
      EXPECT_EQ(kit.door_info().LOCALONLY(), 1);  // BAUD 0
    }),
              0);
  }
  {
    KitRun run;
    // One byte short of the 10000-byte record.
    run.rig->drive_c.Write("KORVEN/CONFIG.1", std::string(9999, '\0'));
    EXPECT_EQ(run.RunExpectingStop(), 100);
  }
}

TEST(DoorInit, QzdoorReadOverKordoorWhenConfigured) {
  rig::KorvenBbs bbs;
  bbs.config = {{"READQZDOOR", int64_t(1)}};
  KitRun run(bbs);
  // KORDOOR.1 stays in place with its own user name, so the name read back tells which record was
  // loaded last.
  rig::WriteRecord(run.rig->drive_c, "KORVEN/DOORS/QZDOOR.1",
                   rig::MakeRecord<common::DoorInfo>({{"USERNAME", "Quarry Caller"}}));
  run.Run([](kit_a::Kit& kit) { EXPECT_EQ(kit.door_info().USERNAME(), "Quarry Caller"); });
}

TEST(DoorInit, FiftyLinesOnATwentyFiveLineScreen) {
  rig::KorvenBbs bbs;
  // The configuration asks for 50 lines while the screen has 25. DoorInit follows the screen and
  // corrects both flags in memory.
  bbs.config = {{"LINES25", int64_t(0)}, {"LINES50", int64_t(1)}};
  KitRun run(bbs);
  run.Run([](kit_a::Kit& kit) {
    pc::Crt& crt = kit.machine().crt();
    EXPECT_EQ(kit.session().SCREENBOTTOM, 25);
    EXPECT_EQ(kit.node_config().LINES25(), 1);
    EXPECT_EQ(kit.node_config().LINES50(), 0);
    // Rows 1 and 2 are kept for the status bar, so the door's window starts at row 3.
    EXPECT_EQ(crt.WindMinY(), 3);
    EXPECT_EQ(crt.WindMaxY(), 25);
  });
}

TEST(DoorInit, SessionStartValues) {
  rig::RigOptions options;
  options.start = {2026, 12, 22, 2, 10, 20, 30, 0};
  KitRun run({}, "1 4", options);
  run.Run([](kit_a::Kit& kit) {
    const kit_a::SessionState& s = kit.session();
    EXPECT_EQ(s.LINECOUNT, 1);
    EXPECT_EQ(s.SECONDSLEFT, 3600);
    // Taken from the clock at the start, so the idle time counts from there and not from zero.
    EXPECT_EQ(s.LASTKEYTIME, "10:20:30");
    EXPECT_EQ(s.NEXTEVENT.time, "00:00");
    EXPECT_EQ(s.NEXTEVENT.flags, 1);
    // No clock reading can equal this text, unlike a start value such as 00:00.
    EXPECT_EQ(s.LASTEVENT.time, "xx:xx");
    EXPECT_EQ(s.STATUSPAGE, 1);
    EXPECT_EQ(s.CARRIERWATCH, 1);
    EXPECT_EQ(s.TIMELIMIT, 1);
  });
}

TEST(DoorInit, OutOfMemoryIsRunTimeError203) {
  rig::RigOptions options;
  // Less than the start-up allocates. 203 is Pascal's heap overflow error.
  options.heap_bytes = 40000;
  KitRun run({}, "1 4", options);
  EXPECT_EQ(run.RunExpectingStop(), 203);
}

TEST(DoorInit, CaptureFileCreatedOrContinued) {
  rig::KorvenBbs bbs;
  bbs.door = {{"CAPTURE", int64_t(1)}};
  KitRun created(bbs);
  created.Run([](kit_a::Kit& kit) {
    EXPECT_TRUE(kit.Capturing());
    kit.DoorWriteLn("one");
  });
  EXPECT_EQ(created.File("KORVEN/LOGS/KORCAP.1"), "one\r\n");

  KitRun continued(bbs);
  continued.rig->drive_c.Write("KORVEN/LOGS/KORCAP.1", "old\r\n");
  continued.Run([](kit_a::Kit& kit) { kit.DoorWriteLn("new"); });
  // An existing file is appended to; opening it for rewriting would lose the first line.
  EXPECT_EQ(continued.File("KORVEN/LOGS/KORCAP.1"), "old\r\nnew\r\n");

  // The BBS's NODE field names another node: the file opened is the one
  // tested, so the existing capture is not emptied.
  bbs.door.push_back({"NODE", int64_t(9)});
  KitRun other_node(bbs);
  other_node.rig->drive_c.Write("KORVEN/LOGS/KORCAP.1", "old\r\n");
  EXPECT_EQ(other_node.Run([](kit_a::Kit& kit) { kit.DoorWriteLn("new"); }), 0);
  EXPECT_EQ(other_node.File("KORVEN/LOGS/KORCAP.1"), "old\r\nnew\r\n");
  EXPECT_FALSE(other_node.Exists("KORVEN/LOGS/KORCAP.9"));
}

TEST(DoorInit, CaptureDirectoryMissingStopsWithTheIoError) {
  rig::KorvenBbs bbs;
  bbs.door = {{"CAPTURE", int64_t(1)}};
  bbs.config = {{"CAPTUREPATH", "C:\\NOWHERE"}};
  KitRun run(bbs);
  // DOS error 3, path not found. WriteLog meets the same missing directory without stopping.
  EXPECT_EQ(run.RunExpectingStop(), 3);
}

TEST(DoorClose, SysopExitRemoteKeepsTheLineAndShowsNoError) {
  KitRun run(RemoteBbs());
  // The scan code goes in the high byte and the character byte is 0, which is how the BIOS reports
  // an extended key.
  run.rig->SysopPresses(1.0, 45 << 8);  // Alt-X
  // The hot key is acted on inside DoorGetKey, so the body has to be waiting there when the press
  // comes after one second.
  EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) { kit.DoorGetKey(); }), 100);
  const std::string screen = run.rig->ScreenText();
  // The exact text also proves that the remote case leaves out the "closed with error" line,
  // although the exit code is 100 as in the local case.
  EXPECT_EQ(screen, "kORVEN Doorkit Version 1.1\n" + kRule + "\n" + kSquare + " Closing Comport.\n" + kSquare +
                        " Sysop exit.\n");
  EXPECT_EQ(run.Sent(), "");  // no hang-up text
  const std::vector<bool>& dtr = run.rig->line.DtrHistory();
  // A modem hangs up when DTR falls, so holding it keeps the caller connected after the door has
  // ended.
  EXPECT_EQ(std::find(dtr.begin(), dtr.end(), false), dtr.end());  // DTR never dropped
}

TEST(DoorClose, SysopExitLocalShowsTheCode) {
  KitRun run;
  run.rig->SysopPresses(1.0, 45 << 8);
  EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) { kit.DoorGetKey(); }), 100);
  EXPECT_NE(run.rig->ScreenText().find(kSquare + " Sysop exit.\n" + kSquare + " BBS closed with error: 100\n"),
            std::string::npos);
}

TEST(DoorClose, HangupSendsTheHangupTextAndLeavesTheNodeIdle) {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.config.push_back({"HANGUPTEXT", "Bye!"});
  KitRun run(bbs);
  // Longer than a node record: the size of 106 below is reached only if the file is written anew,
  // not overwritten in place.
  run.rig->drive_c.Write("KORVEN/DOORS/NODE.1", std::string(300, 'x'));
  run.rig->SysopPresses(1.0, 35 << 8);  // Alt-H
  // A hang-up is a normal end with code 0, unlike the sysop exit's 100.
  EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) { kit.DoorGetKey(); }), 0);
  EXPECT_EQ(run.Sent(), "Bye!\r\r");
  const std::vector<bool>& dtr = run.rig->line.DtrHistory();
  EXPECT_NE(std::find(dtr.begin(), dtr.end(), false), dtr.end());  // DTR dropped
  const std::string node = run.File("KORVEN/DOORS/NODE.1");
  ASSERT_EQ(node.size(), 106u);
  const auto status = rig::ReadRecord<common::NodeStatus>(run.rig->drive_c, "KORVEN/DOORS/NODE.1");
  EXPECT_EQ(status.ACTIVITY(), 0);
  EXPECT_EQ(status.ACTIVITYTEXT(), "");
  EXPECT_EQ(status.USERNAME(), "John Caller");
  EXPECT_EQ(status.BAUD(), 19200);
  EXPECT_NE(run.rig->ScreenText().find(kSquare + " Sysop hangup.\n"), std::string::npos);
}

TEST(WriteNodeStatus, RecordOf106BytesWithTheActivityCut) {
  KitRun run;
  run.Run([](kit_a::Kit& kit) { kit.WriteNodeStatus(17, "a text longer than twenty"); });
  const auto status = rig::ReadRecord<common::NodeStatus>(run.rig->drive_c, "KORVEN/DOORS/NODE.1");
  EXPECT_EQ(run.File("KORVEN/DOORS/NODE.1").size(), 106u);
  EXPECT_EQ(status.ACTIVITY(), 17);
  // The 25 characters passed are cut to the field's 20.
  EXPECT_EQ(status.ACTIVITYTEXT(), "a text longer than t");
  // The record holds the remaining time in seconds: 3600 is one hour.
  EXPECT_EQ(status.TIMELEFT(), 3600);
}

TEST(WriteLog, AppendsTimeStampedLinesOnRemoteSessionsOnly) {
  rig::RigOptions options;
  options.start = {2026, 12, 22, 2, 9, 5, 7, 0};
  KitRun remote(RemoteBbs(), "1 4", options);
  // The earlier line has to survive, so the log is opened for appending.
  remote.rig->drive_c.Write("KORVEN/LOGS/LOG1.TXT", "earlier\r\n");
  remote.Run([](kit_a::Kit& kit) { kit.WriteLog("Chat started"); });
  EXPECT_EQ(remote.File("KORVEN/LOGS/LOG1.TXT"), "earlier\r\n09:05:07  Chat started\r\n");

  KitRun local;
  local.Run([](kit_a::Kit& kit) { kit.WriteLog("nothing"); });
  EXPECT_FALSE(local.Exists("KORVEN/LOGS/LOG1.TXT"));

  rig::KorvenBbs nowhere = RemoteBbs();
  nowhere.config.push_back({"CAPTUREPATH", "C:\\NOWHERE"});
  KitRun failing(nowhere);
  // A log that cannot be opened is passed over: the line is lost and the door goes on to a normal
  // end.
  EXPECT_EQ(failing.Run([](kit_a::Kit& kit) { kit.WriteLog("lost"); }), 0);
}

TEST(EndOfProgram, ClosesCaptureAndGivesTheUartBack) {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.door = {{"CAPTURE", int64_t(1)}};
  KitRun run(bbs);
  pc::Machine& m = run.rig->machine();
  // Vector 0x0C is hardware interrupt 4. It is read before the run so that it can be compared with
  // the vector during and after it.
  const pc::Vector irq4 = m.cpu().GetVector(0x0C);
  EXPECT_EQ(run.RunExpectingStop([&](kit_a::Kit& kit) {
    EXPECT_TRUE(kit.comm().UartIsOpen());
    EXPECT_NE(m.cpu().GetVector(0x0C), irq4);
    kit.DoorWrite("kept");
    // Halt ends the program without DoorClose, so restoring the vector and flushing the capture
    // text must come from the end-of-program handling. The missing "Closing" line confirms that
    // DoorClose did not run.
    pc::Halt(0);
  }),
            0);
  EXPECT_EQ(m.cpu().GetVector(0x0C), irq4);
  EXPECT_EQ(run.File("KORVEN/LOGS/KORCAP.1"), "kept");
  EXPECT_EQ(run.rig->ScreenText().find("Closing"), std::string::npos);
}

}  // namespace
}  // namespace kit_a_test
