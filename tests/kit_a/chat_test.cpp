// Line chat and split chat of kit A: what both screens show, the word wrap
// and the word replacements, how a chat ends and what it accounts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "pc/machine.h"
#include "tests/kit_a/kit_fixture.h"

namespace kit_a_test {
namespace {

constexpr uint16_t kF1 = 0x3B00, kF3 = 0x3D00, kEscKey = 0x011B, kEnter = 0x1C0D, kBackspace = 0x0E08;

rig::KorvenBbs ChatBbs() {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.strings.resize(11);
  bbs.strings[9] = "@X0E sysop colour";    // text 10
  bbs.strings[10] = "@X0B caller colour";  // text 11
  return bbs;
}

rig::RigOptions StartingAt(int hour, int minute, int second) {
  rig::RigOptions o;
  o.start = {2026, 12, 22, 2, hour, minute, second, 0};
  return o;
}

// The sysop types `text` from `seconds` on, a key every 10 ms.
double SysopTypes(rig::Rig& r, double seconds, const std::string& text) {
  for (char c : text) {
    r.SysopPresses(seconds, uint16_t(uint8_t(c)));
    seconds += 0.01;
  }
  return seconds;
}

double CallerTypes(rig::Rig& r, double seconds, const std::string& text) {
  for (char c : text) {
    r.CallerTypes(seconds, std::string(1, c));
    seconds += 0.01;
  }
  return seconds;
}

// A line chat from F1 to the sysop's ESC, inside a key read that must then
// return 13; `script` types what it wants from second 2 on and returns when
// it is done.
template <typename Script>
KitRun& ChatRun(KitRun& run, Script script, uint16_t start_key = kF1) {
  run.rig->SysopPresses(1, start_key);
  const double end = script(*run.rig, 2.0);
  run.rig->SysopPresses(end + 1, kEscKey);
  run.Run([](kit_a::Kit& kit) { EXPECT_EQ(kit.DoorGetKey(), 13); });
  return run;
}

TEST(LineChat, WordWrapMovesTheLastWordOnBothScreens) {
  const std::string first = std::string(70, 'a') + " " + std::string(7, 'b');
  struct Case {
    std::string typed, row0, row1;
  };
  const Case cases[] = {
      {first + "c", std::string(70, 'a'), "bbbbbbbc"},          // 78 characters, then a letter
      {std::string(78, 'w') + "x", std::string(78, 'w'), "x"},  // one long word: the letter alone
      {first + " c", first, "c"},                               // a line ending in a blank
  };
  for (const Case& c : cases) {
    KitRun run(ChatBbs());
    ChatRun(run, [&](rig::Rig& r, double t) { return SysopTypes(r, t, c.typed); });
    auto caller = run.rig->Caller();
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(caller->Row(0), c.row0);
    EXPECT_EQ(caller->Row(1), c.row1);
    EXPECT_EQ(run.rig->ScreenRow(2), c.row0);
    EXPECT_EQ(run.rig->ScreenRow(3), c.row1);
    EXPECT_EQ(caller->Attr(1, 0), 0x0E);  // the sysop's colour
  }
}

TEST(LineChat, EachSideInItsColourBackspaceAndEnter) {
  KitRun run(ChatBbs());
  ChatRun(run, [](rig::Rig& r, double t) {
    t = SysopTypes(r, t, "hi\r");
    t = CallerTypes(r, t + 1, "yox\b\x1b\x01z");  // ESC and other controls from the caller are ignored
    r.SysopPresses(t + 1, kBackspace);
    r.SysopPresses(t + 1.1, kEnter);
    return SysopTypes(r, t + 1.2, "ok");
  });
  auto caller = run.rig->Caller();
  EXPECT_EQ(caller->Row(0), "hi");
  EXPECT_EQ(caller->Row(1), "yo");
  EXPECT_EQ(caller->Row(2), "ok");
  EXPECT_EQ(caller->Attr(0, 0), 0x0E);
  EXPECT_EQ(caller->Attr(1, 0), 0x0B);
  EXPECT_EQ(caller->Attr(2, 0), 0x0E);
  EXPECT_EQ(run.rig->ScreenRow(3), "yo");
  EXPECT_EQ(run.rig->ScreenAttr(3, 1), 0x0B);
}

TEST(LineChat, WordReplacementsFromWordwrapCfg) {
  struct Case {
    std::string typed, row0, row1;
  };
  const Case cases[] = {
      {"brb", "be right back", ""},
      {"xbrb", "xbe right back", ""},  // compared after every character, not only at word ends
      {"BrB ok", "be right back ok", ""},
      {"zz", "okay", ""},  // later entries see the result of earlier ones
      {std::string(70, 'a') + " brb", std::string(70, 'a'), "be right back"},  // no room: a line of its own
  };
  for (const Case& c : cases) {
    KitRun run(ChatBbs());
    run.rig->drive_c.Write("KORVEN/WORDWRAP.CFG",
                           "BRB be_right_back   ignored\r\n"
                           "\r\n"  // no abbreviation: skipped
                           "zz ok_\r\n"
                           "ok_ okay\r\n");
    ChatRun(run, [&](rig::Rig& r, double t) { return SysopTypes(r, t, c.typed); });
    SCOPED_TRACE(c.typed);
    auto caller = run.rig->Caller();
    EXPECT_EQ(caller->Row(0), c.row0);
    EXPECT_EQ(caller->Row(1), c.row1);
    EXPECT_EQ(run.rig->ScreenRow(2), c.row0);
    EXPECT_EQ(run.rig->ScreenRow(3), c.row1);
  }
}

TEST(LineChat, ScreensLogAndAccounting) {
  rig::KorvenBbs bbs = ChatBbs();
  bbs.door = {{"CHATTIME", int64_t(600)},
              {"CHATLONGEST", int64_t(60)},
              {"PAGED", int64_t(1)},
              {"LANGUAGE", int64_t(0)},
              {"LOGONTIME", "11:00:00"}};
  bbs.config = rig::UartCaller();
  bbs.config.push_back({"TEXTPATH[1]", "C:\\KORVEN\\TEXT"});
  struct Case {
    uint16_t key;
    int second;  // of the start
    double length;
    int added;
    std::string opening;
  };
  const Case cases[] = {
      {kF1, 10, 30, 0, "welcome"},    // 30 seconds within one minute
      {0x3C00, 50, 20, 60, "other"},  // F2; across a minute change
      {kF1, 0, 190, 180, "welcome"},
  };
  for (const Case& c : cases) {
    KitRun run(bbs, "1 4", StartingAt(11, 0, c.second));
    run.rig->drive_c.Write("KORVEN/TEXT/CHATSTAR.ANS", "welcome\r\n");
    run.rig->drive_c.Write("KORVEN/TEXT/CHATSTA1.ANS", "other\r\n");
    run.rig->drive_c.Write("KORVEN/TEXT/CHATEND.ANS", "bye\r\n");
    run.rig->SysopPresses(0.5, c.key);
    run.rig->SysopPresses(0.5 + c.length, kF1);  // F1 inside the chat ends it too
    run.Run([&](kit_a::Kit& kit) {
      EXPECT_EQ(kit.DoorGetKey(), 13);
      EXPECT_EQ(kit.door_info().CHATTIME(), 600 + c.added);
      EXPECT_EQ(kit.door_info().CHATLONGEST(), std::max(60, c.added));
      EXPECT_EQ(kit.door_info().CHATTED(), 1);
      EXPECT_EQ(kit.door_info().PAGED(), 0);
      EXPECT_EQ(kit.door_info().LANGUAGE(), 1);
      EXPECT_EQ(kit.session().PAUSEON, 1);
    });
    SCOPED_TRACE(c.second);
    const std::string sent = run.Sent();
    EXPECT_EQ(sent.find(c.opening == "welcome" ? "other" : "welcome"), std::string::npos);
    EXPECT_LT(sent.find(c.opening), sent.find("bye"));
    const std::string log = run.File("KORVEN/LOGS/LOG1.TXT");
    EXPECT_NE(log.find("  Sysop started linechat.\r\n"), std::string::npos);
    EXPECT_NE(log.find("  Sysop ended linechat.\r\n"), std::string::npos);
  }
}

TEST(LineChat, SysopHotKeysInsideTheChat) {
  rig::KorvenBbs bbs = ChatBbs();
  bbs.door = {{"STATUSBAR", int64_t(1)}};
  KitRun run(bbs);
  run.rig->SysopPresses(1, kF1);
  run.rig->SysopPresses(2, 0x4900);  // PgUp
  run.rig->SysopPresses(3, 0x1F00);  // Alt-S
  run.rig->SysopPresses(4, 0x7A00);  // Alt-3
  run.rig->SysopPresses(5, 0x1700);  // Alt-I: no action inside a chat
  run.rig->SysopPresses(6, 0x3C00);  // F2: no action inside a chat
  run.rig->SysopPresses(7, kEscKey);
  run.Run([](kit_a::Kit& kit) {
    kit.session().SECONDSLEFT = 2147483647;
    EXPECT_EQ(kit.DoorGetKey(), 13);
    EXPECT_EQ(kit.session().SECONDSLEFT, 2147483647);
    EXPECT_EQ(kit.door_info().SFLAG(), 1);
    EXPECT_EQ(kit.session().STATUSPAGE, 3);
    EXPECT_EQ(kit.session().INFOPAGE, 0);
  });
  EXPECT_EQ(run.rig->ScreenRow(0).substr(71), "[AScqf-]");
  EXPECT_EQ(run.Sent(), "");  // nothing typed, no chat screens: the caller saw nothing
}

TEST(LineChat, SysopExitInsideTheChatEndsTheDoor) {
  KitRun run(ChatBbs());
  run.rig->SysopPresses(1, kF1);
  run.rig->SysopPresses(2, 0x2D00);  // Alt-X
  EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) { kit.DoorGetKey(); }), 100);
  EXPECT_EQ(run.File("KORVEN/LOGS/LOG1.TXT").find("ended linechat"), std::string::npos);
}

// The split chat's two windows, read on the caller's screen (rows 0-based).
TEST(SplitChat, WindowsScrollingAndBackspace) {
  rig::KorvenBbs bbs = ChatBbs();
  bbs.config.push_back({"TEXTPATH[1]", "C:\\KORVEN\\TEXT"});
  KitRun run(bbs);
  run.rig->drive_c.Write("KORVEN/TEXT/SPLIT.ANS", "frame\r\n");
  run.rig->SysopPresses(1, kF3);
  double t = 2;
  for (int i = 1; i <= 9; ++i) t = SysopTypes(*run.rig, t, "s" + std::to_string(i) + "\r");
  t = SysopTypes(*run.rig, t, "x\b\b\by");  // Backspace at column 2 does nothing
  t = CallerTypes(*run.rig, t + 1, "c1\rc2\b3");
  t = CallerTypes(*run.rig, t + 1, "\x1b");  // ignored
  run.rig->SysopPresses(t + 1, kEscKey);
  run.Run([](kit_a::Kit& kit) {
    EXPECT_EQ(kit.DoorGetKey(), 13);
    EXPECT_EQ(kit.session().PAUSEON, 1);
    EXPECT_EQ(kit.door_info().CHATTED(), 0);  // only a line chat marks it
  });
  const std::string sent = run.Sent();
  auto screen = std::make_unique<rig::CallerScreen>();
  // Up to just before the closing clear screen.
  const size_t cls = sent.rfind("\x1b[2J");
  ASSERT_NE(cls, std::string::npos);
  screen->Feed(sent.substr(0, cls));
  EXPECT_EQ(screen->Row(10).substr(59), "Sam Sysop");
  EXPECT_EQ(screen->Row(21).substr(59), "John Caller");
  // Enter on row 10 cleared the upper window: the two latest lines on rows
  // 2 and 3, typing goes on on row 4.
  EXPECT_EQ(screen->Row(1), " s8");
  EXPECT_EQ(screen->Row(2), " s9");
  EXPECT_EQ(screen->Row(3), " y");
  EXPECT_EQ(screen->Row(4), "");
  EXPECT_EQ(screen->Row(11), " c1");
  EXPECT_EQ(screen->Row(12), " c3");
  EXPECT_EQ(screen->Attr(11, 1), 0x0B);
  EXPECT_EQ(screen->Attr(3, 1), 0x0E);
  const std::string log = run.File("KORVEN/LOGS/LOG1.TXT");
  EXPECT_NE(log.find("Sysop started splitchat."), std::string::npos);
  EXPECT_NE(log.find("Sysop ended splitchat."), std::string::npos);
}

// Typed text written again whole (the word a wrap moves, the lines a scroll
// rewrites) is shown as typed: its codes do nothing.
TEST(Chats, TypedCodesAreNeverActedOn) {
  const std::string code = "@HANGUP@@CLS@";
  {
    KitRun run(ChatBbs());
    run.rig->SysopPresses(1, kF1);
    CallerTypes(*run.rig, 2, std::string(64, 'a') + " " + code + "z");
    run.rig->SysopPresses(5, kEscKey);
    run.Run([](kit_a::Kit& kit) { EXPECT_EQ(kit.DoorGetKey(), 13); });
    EXPECT_EQ(run.rig->Caller()->Row(1), code + "z");
  }
  {
    KitRun run(ChatBbs());
    run.rig->SysopPresses(1, kF3);
    double t = 2;
    for (int i = 0; i < 10; ++i) t = CallerTypes(*run.rig, t, code + "\r");
    std::string local_row;
    uint8_t local_attr = 0;
    run.rig->At(t + 0.5, [&] {
      local_row = run.rig->ScreenRow(14);
      local_attr = run.rig->ScreenAttr(14, 1);
    });
    run.rig->SysopPresses(t + 1, kEscKey);
    run.Run([](kit_a::Kit& kit) { EXPECT_EQ(kit.DoorGetKey(), 13); });
    const std::string sent = run.Sent();
    rig::CallerScreen screen;
    screen.Feed(sent.substr(0, sent.rfind("\x1b[2J")));
    EXPECT_EQ(screen.Row(11), " " + code);  // the lines the scroll wrote again
    EXPECT_EQ(screen.Row(12), " " + code);
    EXPECT_EQ(screen.Attr(12, 1), 0x0B);  // in the caller's colour
    EXPECT_EQ(local_row, " " + code);     // locally too, in the window below the bar's two rows
    EXPECT_EQ(local_attr, 0x0B);
  }
}

// The caller's name over the split chat's lower window stands as the BBS
// wrote it: a name that reads as a code does nothing (LASTDIR would look
// for conference files that are not there and end the door, HANGUP would
// hang up, a control-A would pause), on both screens.
TEST(SplitChat, TheCallersNameIsNoCode) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"@LASTDIR@", "@LASTDIR@"},
      {"@HANGUP@", "@HANGUP@"},
      {"@X1F@CLS@x", "@X1F@CLS@x"},
      {"a\001b", "ab"},
  };
  for (const Case& c : cases) {
    const std::string name = c.shown;
    SCOPED_TRACE(name);
    rig::KorvenBbs bbs = ChatBbs();
    bbs.door.push_back({"USERNAME", c.name});
    KitRun run(bbs);
    run.rig->SysopPresses(1, kF3);
    std::string local;
    run.rig->At(1.5, [&] { local = run.rig->ScreenText(); });
    run.rig->SysopPresses(2, kEscKey);
    run.Run([&](kit_a::Kit& kit) {
      const std::vector<bool>& dtr = run.rig->line.DtrHistory();
      const auto drops = [&] { return std::count(dtr.begin(), dtr.end(), false); };
      const auto drops_before = drops();
      EXPECT_EQ(kit.DoorGetKey(), 13);
      EXPECT_EQ(drops(), drops_before);
    });
    const std::string sent = run.Sent();
    rig::CallerScreen screen;
    screen.Feed(sent.substr(0, sent.rfind("\x1b[2J")));
    EXPECT_EQ(screen.Row(21), std::string(59, ' ') + name);
    EXPECT_EQ(screen.Attr(21, 59), 0x07);
    EXPECT_NE(local.find(name + "\n"), std::string::npos) << local;
  }
}

TEST(SplitChat, WordWrapInAWindow) {
  KitRun run(ChatBbs());
  run.rig->SysopPresses(1, kF3);
  const double t = SysopTypes(*run.rig, 2, std::string(70, 'a') + " " + std::string(7, 'b') + "c");
  run.rig->SysopPresses(t + 1, kEscKey);
  run.Run([](kit_a::Kit& kit) { EXPECT_EQ(kit.DoorGetKey(), 13); });
  const std::string sent = run.Sent();
  rig::CallerScreen screen;
  screen.Feed(sent.substr(0, sent.rfind("\x1b[2J")));
  EXPECT_EQ(screen.Row(1), " " + std::string(70, 'a'));
  EXPECT_EQ(screen.Row(2), " bbbbbbbc");
}

}  // namespace
}  // namespace kit_a_test
