// HOPQZ on the test rig: the program entry with door kit B and the fast-logon
// flow with HOPQZ's differences. The caller logs on locally with capture on,
// so the capture file holds exactly what a caller is sent; the answers are
// typed on the sysop's keyboard, which the answer line reads the same way.
#include "apps/hopqz/program.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/rig/fixtures.h"
#include "tests/rig/rig.h"

namespace {

// Checks how a HOPQZ run ends: the exit code, which of the two logon file names is left, what was
// sent and what the door record says. Each test builds a Door, which puts the BBS files on a rig's
// drive, then adds the logon file and schedules keys or a hang-up. All of that comes before Run,
// which plays the session through and returns the exit code. The table covers ends the flow
// reaches by itself; the separate tests cover the last bytes, idling, time running out and a lost
// carrier.
constexpr const char* kLogon = "BBS/LOGON.BBS";
constexpr const char* kTemp = "BBS/LOGON.TMP";
constexpr const char* kCapture = "QZ/CAP/QZCAP1.CAP";
// Enter as a BIOS key word: scan code 0x1C in the high byte, carriage return 0x0D in the low byte.
constexpr uint16_t kEnter = 0x1C0D;

struct Door {
  explicit Door(const std::string& tail, rig::QuarryBbs bbs_in = Captured()) : bbs(std::move(bbs_in)) {
    rig::RigOptions options;
    options.command_tail = tail;
    options.environment = {{"SYSTEM", "C:\\QZ"}};
    rig = std::make_unique<rig::Rig>(options);
    bbs.Install(rig->drive_c);
  }
  // Sent reads the capture file, so a test that needs other door fields as well appends them to
  // this list instead of replacing it.
  static rig::QuarryBbs Captured() {
    rig::QuarryBbs b;
    b.door = {{"CAPTURE", int64_t(1)}};
    return b;
  }
  // Each key a tenth of a second after the one before, from 1 s on.
  void Types(std::string_view keys) {
    double t = 1.0;
    for (char c : keys) {
      // Going through uint8_t keeps the high byte zero: 'y' becomes 0x0079, and a character above
      // 127 is not sign-extended into the scan code.
      rig->SysopPresses(t, c == '\r' ? kEnter : uint16_t(uint8_t(c)));
      t += 0.1;
    }
  }
  int Run() { return rig->Run(hopqz::Program); }
  bool Has(const char* rel) const { return rig->drive_c.Exists(rel); }
  std::string Sent() const { return rig->drive_c.Exists(kCapture) ? rig->drive_c.Read(kCapture) : ""; }
  bool Local(const std::string& text) const { return rig->ScreenText().find(text) != std::string::npos; }

  rig::QuarryBbs bbs;
  std::unique_ptr<rig::Rig> rig;
};

struct PathCase {
  const char* name;
  const char* params;  // after the node number
  const char* answer;  // typed, "" for none
  const char* file_before;
  int exit_code;
  const char* file_after;
  const char* local;  // a line the local screen shows, or ""
  bool prompt_sent;
};

class HopqzPaths : public testing::TestWithParam<PathCase> {};

TEST_P(HopqzPaths, ExitCodeFilesAndScreens) {
  const PathCase& c = GetParam();
  Door d(std::string("1 ") + c.params);
  d.rig->drive_c.Write(c.file_before, "the logon file");
  d.Types(c.answer);
  const std::string record = d.rig->drive_c.Read("QZ/DOORS/QZDOOR.1");
  EXPECT_EQ(d.Run(), c.exit_code);
  // Together the two checks demand exactly one name: with kTemp expected, the first wants
  // LOGON.BBS gone and the second wants LOGON.TMP present.
  EXPECT_EQ(d.Has(kLogon), std::string(c.file_after) == kLogon);
  EXPECT_EQ(d.Has(kTemp), std::string(c.file_after) == kTemp);
  if (*c.local) {
    EXPECT_TRUE(d.Local(c.local)) << d.rig->ScreenText();
  }
  const std::string sent = d.Sent();
  // Leaving off the first letter matches both "Hopgate" and "hOPGATE". In the restore rows it also
  // shows that the local line "Hopgate, Renaming file(s)." stays out of the capture.
  EXPECT_EQ(sent.find("opgate") != std::string::npos || sent.find("OPGATE") != std::string::npos, c.prompt_sent)
      << sent;
  EXPECT_EQ(sent.find("Parameter ("), std::string::npos);  // error blocks are local only
  EXPECT_EQ(d.rig->KeysLeft(), "");                        // HOPQZ stuffs no keys
  // HOPQZ's own ends leave the door record as the BBS wrote it.
  EXPECT_EQ(d.rig->drive_c.Read("QZ/DOORS/QZDOOR.1"), record);
}

// The first word of params is parameter 2, the selector; the two paths are parameters 3 and 4.
// Selector 6 sends no design, yet the answer is still read and the rename done. A missing path
// ends with exit code 1, but only after the design has gone out. YesLogonMissing names OTHER.BBS,
// which is not on the disk, so the run ends with 2 and LOGON.BBS keeps its name.
INSTANTIATE_TEST_SUITE_P(Hopqz, HopqzPaths,
                         testing::Values(PathCase{"YesRenames", "4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", "y\r",
                                                  kLogon, 0, kTemp, "", true},
                                         PathCase{"BareEnterKeeps", "4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", "\r",
                                                  kLogon, 0, kLogon, "", true},
                                         PathCase{"LongerWordCannotBeTyped", "2 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP",
                                                  "yes\r", kLogon, 0, kTemp, "", true},
                                         PathCase{"AdvertisementThenPause", "1 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP",
                                                  "C\rq \r", kLogon, 0, kLogon, "", true},
                                         PathCase{"YesWithoutParam3", "3", "Y\r", kLogon, 1, kLogon,
                                                  "xxxxxxxxxxxxx : full dir path 2 then orginal file", true},
                                         PathCase{"YesWithoutParam4", "5 C:\\BBS\\LOGON.BBS", "Y\r", kLogon, 1, kLogon,
                                                  "xxxxxxxxxxxxx : full dir path 2 then temporary file", true},
                                         PathCase{"BadSelectorStillAnswers", "6 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP",
                                                  "Y\r", kLogon, 0, kTemp, "Parameter (2) Error", false},
                                         PathCase{"RestoreRun", "B C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", "", kTemp, 0,
                                                  kLogon, "Hopgate, Renaming file(s).", false},
                                         PathCase{"RestoreNothingToDo", "b C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", "",
                                                  kLogon, 0, kLogon, "Hopgate, Nothing 2 do...", false},
                                         PathCase{"YesLogonMissing", "4 C:\\BBS\\OTHER.BBS C:\\BBS\\LOGON.TMP", "Y\r",
                                                  kLogon, 2, kLogon, "", true}),
                         [](const testing::TestParamInfo<PathCase>& p) { return std::string(p.param.name); });

TEST(Hopqz, TheAnswerEchoAndTheFinalColourAreTheLastBytes) {
  Door d("1 3 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP");
  d.rig->drive_c.Write(kLogon, "x");
  d.Types("n\r");
  EXPECT_EQ(d.Run(), 0);
  const std::string sent = d.Sent();
  // The echoed letter, the line end, then the escape sequence for a white foreground.
  const std::string tail = "n\r\n\x1b[37m";
  ASSERT_GE(sent.size(), tail.size());
  EXPECT_EQ(sent.substr(sent.size() - tail.size()), tail);
}

TEST(Hopqz, AnIdleCallerEndsTheDoorThroughShutdown) {
  Door d("1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP");
  d.rig->drive_c.Write(kLogon, "x");
  EXPECT_EQ(d.Run(), 0);
  // No key is scheduled, so the door has to end by itself after about 300 seconds of waiting.
  EXPECT_GE(d.rig->Seconds(), 299.5);
  EXPECT_LT(d.rig->Seconds(), 302.0);
  EXPECT_TRUE(d.Has(kLogon));
  const auto record = rig::ReadRecord<common::DoorInfo>(d.rig->drive_c, "QZ/DOORS/QZDOOR.1");
  // Unlike the table's runs, this end writes the used time back: 3600 seconds less 300 leaves
  // 3300.
  EXPECT_EQ(record.TIMELEFT(), 3600 - 300);
}

TEST(Hopqz, TimeRunningOutWarnsOnceAndEnds) {
  rig::QuarryBbs bbs = Door::Captured();
  // Appended so that capture stays on. With 125 seconds the two-minute mark comes about 5 seconds
  // in, and the time is up long before the 300-second idle limit.
  bbs.door.push_back({"TIMELEFT", int64_t(125)});
  Door d("1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", bbs);
  d.rig->drive_c.Write(kLogon, "x");
  EXPECT_EQ(d.Run(), 0);
  EXPECT_LT(d.rig->Seconds(), 127.0);
  const std::string sent = d.Sent();
  EXPECT_NE(sent.find("\r\nWarning only 2 minutes left!!!\r\n\n"), std::string::npos);
  // The first and last match coincide when there is one warning, but also when there is none, so
  // this relies on the check above.
  EXPECT_EQ(sent.find("Warning"), sent.rfind("Warning"));
  EXPECT_LE(rig::ReadRecord<common::DoorInfo>(d.rig->drive_c, "QZ/DOORS/QZDOOR.1").TIMELEFT(), 0);
}

TEST(Hopqz, ACallerWhoHangsUpEndsTheDoorWithCarrierLost) {
  rig::QuarryBbs bbs;
  // Replaces the captured local session with a caller on the line, which is why the prompt is
  // looked for in the line's output and not through Sent.
  bbs.door = rig::QuarryCaller();
  Door d("1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", bbs);
  d.rig->drive_c.Write(kLogon, "x");
  d.rig->CallerHangsUp(2.0);
  EXPECT_EQ(d.Run(), 0);
  EXPECT_LT(d.rig->Seconds(), 3.0);
  EXPECT_TRUE(d.Has(kLogon));
  EXPECT_NE(d.rig->line.Output().find("hOPGATE"), std::string::npos);
  EXPECT_EQ(rig::ReadRecord<common::DoorInfo>(d.rig->drive_c, "QZ/DOORS/QZDOOR.1").CARRIERLOST(), 1);
}

}  // namespace
