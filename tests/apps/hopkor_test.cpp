// HOPKOR end to end on the test rig: the program entry with door kit A and
// the fast-logon flow, a caller on COM1 and the sysop's console.
#include "apps/hopkor/program.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/rig/fixtures.h"
#include "tests/rig/rig.h"

namespace {

const std::string kSquare(1, char(254));
constexpr const char* kLogon = "BBS/LOGON.BBS";
constexpr const char* kTemp = "BBS/LOGON.TMP";
const std::string kResetColour = "\x1b[0;37;40m";

struct Door {
  explicit Door(const std::string& tail, rig::KorvenBbs bbs_in = Remote(), rig::RigOptions options = {})
      : bbs(std::move(bbs_in)) {
    options.command_tail = tail;
    options.environment = {{"KORVEN", "C:\\KORVEN"}};
    rig = std::make_unique<rig::Rig>(options);
    bbs.Install(rig->drive_c);
  }
  static rig::KorvenBbs Remote() {
    rig::KorvenBbs b;
    b.config = rig::UartCaller();
    return b;
  }
  int Run() { return rig->Run(hopkor::Program); }
  bool Has(const char* rel) const { return rig->drive_c.Exists(rel); }
  const std::string& Sent() const { return rig->line.Output(); }
  bool Local(const std::string& text) const { return rig->ScreenText().find(text) != std::string::npos; }

  rig::KorvenBbs bbs;
  std::unique_ptr<rig::Rig> rig;
};

// After every run exactly one of the two names exists.
void ExpectOneName(const Door& d, const char* expected) {
  EXPECT_EQ(d.Has(kLogon), std::string(expected) == kLogon);
  EXPECT_EQ(d.Has(kTemp), std::string(expected) == kTemp);
}

struct PathCase {
  const char* name;
  const char* params;  // after the node number
  const char* answer;  // typed by the caller, "" for none
  const char* file_before;
  int exit_code;
  const char* file_after;
  const char* local;  // a line the local screen shows, or ""
  bool prompt_sent;   // the caller saw a design
  const char* keys_left;
};

class HopkorPaths : public testing::TestWithParam<PathCase> {};

TEST_P(HopkorPaths, ExitCodeFilesScreensAndKeys) {
  const PathCase& c = GetParam();
  Door d(std::string("1 ") + c.params);
  d.rig->drive_c.Write(c.file_before, "the logon file");
  if (*c.answer) d.rig->CallerTypes(2.0, c.answer);
  EXPECT_EQ(d.Run(), c.exit_code);
  ExpectOneName(d, c.file_after);
  if (*c.local) {
    EXPECT_TRUE(d.Local(c.local)) << d.rig->ScreenText();
  }
  const std::string& sent = d.Sent();
  EXPECT_EQ(sent.find("hOPGATE") != std::string::npos || sent.find("Hopgate") != std::string::npos ||
                sent.find("HOPGATE") != std::string::npos,
            c.prompt_sent);
  EXPECT_EQ(sent.find("Parameter ("), std::string::npos);  // error blocks are local only
  EXPECT_EQ(d.rig->KeysLeft(), c.keys_left);
}

INSTANTIATE_TEST_SUITE_P(Hopkor, HopkorPaths,
                         testing::Values(PathCase{"YesRenames", "4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", "y", kLogon,
                                                  0, kTemp, "", true, "N\r"},
                                         PathCase{"AdvertisementThenPause", "1 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP",
                                                  "cq", kLogon, 0, kLogon, "", true, ""},
                                         PathCase{"OtherAnswer", "2 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", "n", kLogon,
                                                  0, kLogon, "", true, ""},
                                         PathCase{"YesWithoutParam3", "3", "Y", kLogon, 1, kLogon,
                                                  "Settings for parameter (3):", true, ""},
                                         PathCase{"YesWithoutParam4", "5 C:\\BBS\\LOGON.BBS", "Y", kLogon, 1, kLogon,
                                                  "Settings for parameter (4):", true, ""},
                                         PathCase{"BadSelectorStillAnswers", "6 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP",
                                                  "Y", kLogon, 0, kTemp, "Parameter (2) Error", false, "N\r"},
                                         PathCase{"RestoreRun", "B C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", "", kTemp, 0,
                                                  kLogon, "Hopgate, Renaming file(s).", false, ""},
                                         PathCase{"RestoreNothingToDo", "b C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", "",
                                                  kLogon, 0, kLogon, "Hopgate, Nothing 2 do...", false, ""},
                                         PathCase{"YesLogonMissing", "4 C:\\BBS\\OTHER.BBS C:\\BBS\\LOGON.TMP", "Y",
                                                  kLogon, 2, kLogon, "File not found", true, ""}),
                         [](const testing::TestParamInfo<PathCase>& p) { return std::string(p.param.name); });

TEST(Hopkor, RestoreWhenTheLogonNameExistsAgainStopsWithAccessDenied) {
  Door d("1 B C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP");
  d.rig->drive_c.Write(kLogon, "new");
  d.rig->drive_c.Write(kTemp, "old");
  EXPECT_EQ(d.Run(), 5);
  EXPECT_TRUE(d.Has(kLogon));
  EXPECT_TRUE(d.Has(kTemp));
  EXPECT_FALSE(d.Local("Renaming"));
}

// A read-only logon file can be renamed, so the restore run must find it
// under its temporary name too, or it would stay hidden for good.
TEST(Hopkor, ReadOnlyLogonFileIsHiddenAndBroughtBack) {
  Door hide("1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP");
  hide.rig->drive_c.Write(kLogon, "x");
  std::filesystem::permissions(hide.rig->drive_c / kLogon, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  hide.rig->CallerTypes(1.0, "y");
  EXPECT_EQ(hide.Run(), 0);
  ExpectOneName(hide, kTemp);

  Door restore("1 B C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP");
  std::filesystem::copy_file(hide.rig->drive_c / kTemp, restore.rig->drive_c / kTemp);
  std::filesystem::permissions(restore.rig->drive_c / kTemp, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::remove);
  EXPECT_EQ(restore.Run(), 0);
  ExpectOneName(restore, kLogon);
  EXPECT_TRUE(restore.Local("Hopgate, Renaming file(s).")) << restore.rig->ScreenText();
}

TEST(Hopkor, YesTellsTheCallerNothingButTheColourReset) {
  Door d("1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP");
  d.rig->drive_c.Write(kLogon, "x");
  d.rig->CallerTypes(1.0, "Y");
  EXPECT_EQ(d.Run(), 0);
  const std::string& sent = d.Sent();
  ASSERT_GE(sent.size(), kResetColour.size());
  EXPECT_EQ(sent.substr(sent.size() - kResetColour.size()), kResetColour);
  EXPECT_EQ(sent.find('Y'), std::string::npos);  // the flow does not echo the answer
}

// A caller who hangs up while the door waits: the kit ends the session, the
// logon file keeps its name and the node is left idle.
TEST(Hopkor, CallerDisconnectsWhileTheDoorWaits) {
  Door d("1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP");
  d.rig->drive_c.Write(kLogon, "x");
  d.rig->CallerHangsUp(5.0);
  EXPECT_EQ(d.Run(), 0);
  ExpectOneName(d, kLogon);
  EXPECT_TRUE(d.Local(kSquare + " Lost carrier"));
  const std::string node = d.rig->drive_c.Read("KORVEN/DOORS/NODE.1");
  ASSERT_EQ(node.size(), 106u);
  EXPECT_EQ(rig::ReadRecord<common::NodeStatus>(d.rig->drive_c, "KORVEN/DOORS/NODE.1").ACTIVITY(), 0);
  EXPECT_EQ(d.rig->KeysLeft(), "");
}

// The caller may hang up at any moment: while the design is still going out
// at 2400 bit/s, while the door waits, just before or just after answering
// "Y". Whatever the moment, exactly one of the two names exists afterwards,
// and the file is hidden only when the answer arrived while the caller was
// still there.
TEST(Hopkor, LogonFileKeepsOneNameWhenTheCallerHangsUpAtAnyMoment) {
  rig::KorvenBbs bbs;
  bbs.config = rig::UartCaller(1, 2400);
  rig::RigOptions options;
  options.pace = true;
  constexpr double kAnswerAt = 4.0;  // design 5 takes about two seconds at 2400 bit/s
  for (double hangup : {0.0, 0.01, 0.3, 1.0, 1.9, 2.5, 3.999, 4.0, 4.001, 4.05, 6.0}) {
    SCOPED_TRACE("hang-up at " + std::to_string(hangup) + " s");
    Door d("1 5 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", bbs, options);
    d.rig->drive_c.Write(kLogon, "x");
    d.rig->CallerTypes(kAnswerAt, "y");
    d.rig->CallerHangsUp(hangup);
    EXPECT_EQ(d.Run(), 0);
    bool answered = hangup > kAnswerAt;
    ExpectOneName(d, answered ? kTemp : kLogon);
    EXPECT_EQ(d.rig->KeysLeft(), answered ? "N\r" : "");
    if (!answered) {
      EXPECT_TRUE(d.Local(kSquare + " Lost carrier"));
    }
    // A hang-up this early cuts the design short.
    if (hangup <= 0.3) {
      EXPECT_EQ(d.Sent().find("fAST lOGIN"), std::string::npos);
    }
  }
}

// A node configured for FOSSIL: with the driver loaded the caller is served
// through int 14h; without it the door stops at start-up with the kit's
// screen and exit code 1, and nothing reaches the line.
TEST(Hopkor, FossilNodeWithAndWithoutTheDriver) {
  rig::KorvenBbs bbs;
  bbs.config = {{"COMMTYPE", int64_t(1)}, {"COMPORT", int64_t(1)}, {"BAUD", int64_t(2400)}};
  for (bool loaded : {true, false}) {
    SCOPED_TRACE(loaded ? "driver loaded" : "no driver");
    rig::RigOptions options;
    options.fossil = loaded;
    Door d("1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", bbs, options);
    d.rig->drive_c.Write(kLogon, "x");
    d.rig->CallerTypes(1.0, "y");
    if (loaded) {
      EXPECT_EQ(d.Run(), 0);
      ExpectOneName(d, kTemp);
      EXPECT_NE(d.Sent().find("fAST lOGIN"), std::string::npos);
      // FOSSIL mode ends lines with CR LF.
      EXPECT_NE(d.Sent().find("\r\n"), std::string::npos);
    } else {
      EXPECT_EQ(d.Run(), 1);
      ExpectOneName(d, kLogon);
      EXPECT_EQ(d.Sent(), "");
      EXPECT_EQ(d.rig->ScreenRow(0), "kORVEN BBS System v1.0");
      EXPECT_EQ(d.rig->ScreenRow(1), std::string(76, char(196)));
      EXPECT_EQ(d.rig->ScreenRow(2), kSquare + " BBS closed with errors.");
      EXPECT_EQ(d.rig->ScreenRow(3), kSquare + " Fossil driver is not loaded.");
    }
  }
}

TEST(Hopkor, IdleCallerTimesOutAndNothingIsRenamed) {
  Door d("1 R C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP");
  d.rig->drive_c.Write(kLogon, "x");
  EXPECT_EQ(d.Run(), 0);
  ExpectOneName(d, kLogon);
  EXPECT_TRUE(d.Local(kSquare + " User timeout"));
  EXPECT_LT(d.rig->Seconds(), 6 * 60 + 2);
}

TEST(Hopkor, SysopExitWhileTheDoorWaits) {
  Door d("1 9 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP");
  d.rig->drive_c.Write(kLogon, "x");
  d.rig->SysopPresses(3.0, 45 << 8);
  EXPECT_EQ(d.Run(), 100);
  ExpectOneName(d, kLogon);
}

// A split chat with a caller whose name reads as a code: the name is only
// shown, and the prompt that was waiting goes on after the chat (its key
// read returns 13, which is no "Y").
TEST(Hopkor, SplitChatWithACallerNamedLikeACode) {
  rig::KorvenBbs bbs = Door::Remote();
  bbs.door = {{"USERNAME", "@LASTDIR@"}};
  Door d("1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", bbs);
  d.rig->drive_c.Write(kLogon, "x");
  d.rig->SysopPresses(1.0, 0x3D00);  // F3
  d.rig->SysopPresses(2.0, 0x011B);  // Esc
  EXPECT_EQ(d.Run(), 0);
  ExpectOneName(d, kLogon);
  EXPECT_NE(d.Sent().find("@LASTDIR@    "), std::string::npos);
}

TEST(Hopkor, LocalLogonOnTheSysopsKeyboard) {
  Door d("1 1 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", rig::KorvenBbs{});
  d.rig->drive_c.Write(kLogon, "x");
  d.rig->SysopPresses(1.0, 0x1579);  // y
  EXPECT_EQ(d.Run(), 0);
  ExpectOneName(d, kTemp);
  EXPECT_EQ(d.Sent(), "");
  EXPECT_EQ(d.rig->KeysLeft(), "N\r");
  EXPECT_NE(d.rig->ScreenText().find("hOPGATE [yES/nO]"), std::string::npos);
}

// The prompt as the caller's ANSI terminal shows it.
TEST(HopkorOnTheCallersScreen, DesignFourOrnamentsAndColours) {
  Door d("1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP");
  d.rig->drive_c.Write(kLogon, "x");
  d.rig->CallerTypes(1.0, "n");
  d.Run();
  auto screen = d.rig->Caller();
  EXPECT_EQ(screen->Row(1).substr(70), "_/\\_");
  EXPECT_EQ(screen->Row(2).substr(70), "\\__/");
  EXPECT_EQ(screen->Attr(2, 70), 0x06);                    // brown on black
  EXPECT_EQ(screen->Attr(2, screen->Find(2, "y")), 0x1F);  // bright white on blue
}

TEST(HopkorOnTheCallersScreen, DesignOneBackslashesAndDesignFiveBox) {
  {
    Door d("1 1 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP");
    d.rig->CallerTypes(1.0, "n");
    d.Run();
    auto screen = d.rig->Caller();
    EXPECT_EQ(screen->Char(2, 57), U'_');
    EXPECT_EQ(screen->Char(3, 57), U'\\');
    EXPECT_EQ(screen->Char(3, 58), U'\\');
  }
  {
    Door d("1 5 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP");
    d.rig->CallerTypes(1.0, "n");
    d.Run();
    auto screen = d.rig->Caller();
    EXPECT_EQ(screen->Char(3, 74), U'.');
    EXPECT_EQ(screen->Char(4, 74), U'|');
    EXPECT_EQ(screen->Char(5, 74), U'\'');
  }
}

// A forced logoff from the EVENTS file while the door waits at the prompt:
// the list is first read at midnight, and at 00:01 LOGOFF is shown from where
// the prompt left the cursor, wrapping at column 80, with its codes filled in;
// then the door ends with exit code 0.
TEST(HopkorOnTheCallersScreen, ForcedLogoffEventShowsLogoffAfterThePrompt) {
  rig::KorvenBbs bbs = Door::Remote();
  bbs.config.push_back({"TEXTPATH[1]", "C:\\KORVEN\\TEXT"});
  bbs.door = {{"LOGONTIME", "23:59:56"}, {"TIMELEFT", int64_t(3600)}};
  rig::RigOptions options;
  options.start = {2026, 12, 22, 2, 23, 59, 56, 0};
  Door d("1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP", bbs, options);
  d.rig->drive_c.Write(kLogon, "x");
  d.rig->drive_c.Write("KORVEN/DOORS/EVENTS.1", "; nightly maintenance\r\n00:01 LOGOFF\r\n04:00 RESET\r\n");
  d.rig->drive_c.Write("KORVEN/TEXT/LOGOFF.ANS", "@X0EGoodbye @USERNAME@:@X0F @TIMELEFT@@X0E minutes saved.@X07\r\n");
  EXPECT_EQ(d.Run(), 0);
  EXPECT_GE(d.rig->Seconds(), 64);
  EXPECT_LE(d.rig->Seconds(), 65.05);
  ExpectOneName(d, kLogon);
  auto screen = d.rig->Caller();
  EXPECT_EQ(screen->Row(2).substr(70), "\\__/Goodby");
  EXPECT_EQ(screen->Row(3), "e John Caller: 59 minutes saved.");
  EXPECT_EQ(screen->Attr(3, 0), 0x0E);                      // the X-code's yellow
  EXPECT_EQ(screen->Attr(3, screen->Find(3, "59")), 0x0F);  // and its bright white
  EXPECT_TRUE(d.Local(kSquare + " Forced logoff"));
}

TEST(HopkorOnTheLocalScreen, TheDesignInTheDoorsWindow) {
  Door d("1 4 C:\\BBS\\LOGON.BBS C:\\BBS\\LOGON.TMP");
  d.rig->CallerTypes(1.0, "n");
  d.Run();
  // The window starts on row 3; the design's empty line comes first.
  EXPECT_EQ(d.rig->ScreenRow(3).substr(70), "_/\\_");
  EXPECT_EQ(d.rig->ScreenRow(4).substr(70), "\\__/");
  EXPECT_EQ(d.rig->ScreenAttr(4, 70), 0x06);
}

}  // namespace
