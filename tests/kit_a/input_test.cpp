// Key input and the session watchdogs of kit A, on the simulated clock.
#include <gtest/gtest.h>

#include <string>

#include "pc/keyboard.h"
#include "pc/video.h"
#include "tests/kit_a/kit_fixture.h"

namespace kit_a_test {
namespace {

const std::string kSquare(1, char(254));
// The session ended at `seconds` of virtual time: the program ends after
// the hang-up, which holds DTR low for up to a second.
void ExpectEndedAt(rig::Rig& r, double seconds) {
  EXPECT_GE(r.Seconds(), seconds);
  EXPECT_LE(r.Seconds(), seconds + 1.05);
}

rig::RigOptions StartingAt(int hour, int minute, int second) {
  rig::RigOptions o;
  o.start = {2026, 12, 22, 2, hour, minute, second, 0};
  return o;
}

bool ScreenShows(rig::Rig& r, const std::string& text) { return r.ScreenText().find(text) != std::string::npos; }

// Idle callers: more than five counted minute changes end the session.
TEST(Watchdog, UserTimeout) {
  struct Case {
    int minute;
    double seconds;  // the wait's length
  };
  // A wait from hh:mm:50 ends 4 m 10 s later, at the sixth counted change;
  // the minute last seen starts at 0, so in minute 0 the first change is later.
  for (const Case c : {Case{21, 250}, Case{0, 310}}) {
    KitRun run(RemoteBbs(), "1 4", StartingAt(10, c.minute, 50));
    EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) { kit.DoorGetKey(); }), 0);
    SCOPED_TRACE(c.minute);
    ExpectEndedAt(*run.rig, c.seconds);
    EXPECT_TRUE(ScreenShows(*run.rig, kSquare + " User timeout\n"));
    // The wait idles on the host between its polls, about once a second.
    EXPECT_LE(run.rig->machine().idle().Waits(), uint64_t(2 * c.seconds));
  }
}

TEST(Watchdog, AnyKeyStartsAFreshCount) {
  KitRun run(RemoteBbs(), "1 4", StartingAt(10, 21, 50));
  run.rig->CallerTypes(200, "a");
  run.rig->CallerTypes(400, "b");
  EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) {
    EXPECT_EQ(kit.DoorGetKey(), 'a');
    EXPECT_EQ(kit.DoorGetKey(), 'b');
    kit.DoorGetKey();
  }),
            0);
  EXPECT_GT(run.rig->Seconds(), 400 + 240);
  EXPECT_TRUE(ScreenShows(*run.rig, "User timeout"));
}

TEST(Watchdog, TimeLeftWarnsOnceThenEndsTheSession) {
  struct Case {
    int64_t page_lines;
    uint8_t pause_on;  // a short page with the more prompt on: the warning's lines prompt
  };
  for (const Case c : {Case{24, 0}, Case{2, 1}, Case{3, 1}, Case{0, 1}}) {
    SCOPED_TRACE(c.page_lines);
    rig::KorvenBbs bbs = RemoteBbs();
    bbs.door = {{"TIMELEFT", int64_t(240)}, {"LOGONTIME", "10:21:00"}, {"PAGELINES", c.page_lines}};
    bbs.strings.resize(200);
    bbs.strings[199] = "Only a few minutes left!";
    KitRun run(bbs, "1 4", StartingAt(10, 21, 50));
    run.rig->CallerTypes(100, "\r");  // answers to the more prompts, if any
    run.rig->CallerTypes(110, "\r");
    EXPECT_EQ(run.RunExpectingStop([&](kit_a::Kit& kit) {
      kit.session().PAUSEON = c.pause_on;
      for (;;) kit.DoorGetKey();
    }),
              0);
    const std::string& sent = run.Sent();
    const size_t warning = sent.find("Only a few minutes left!");
    ASSERT_NE(warning, std::string::npos);
    EXPECT_EQ(sent.find("Only a few minutes left!", warning + 1), std::string::npos);
    // 10:23 leaves 120 s (the warning), 10:25 leaves 0.
    ExpectEndedAt(*run.rig, 190);
    EXPECT_TRUE(ScreenShows(*run.rig, kSquare + " Usertime expired\n"));
  }
}

TEST(Watchdog, WarningBelow180Seconds) {
  for (int left : {179, 180}) {
    rig::KorvenBbs bbs;
    bbs.door = {{"TIMELEFT", int64_t(left)}};
    KitRun run(bbs);
    run.rig->SysopPresses(0.5, 'k');
    run.Run([&](kit_a::Kit& kit) {
      EXPECT_EQ(kit.DoorGetKey(), 'k');
      EXPECT_EQ(kit.session().TIMEWARNED, left < 180 ? 1 : 0) << left;
    });
  }
}

TEST(Watchdog, LostCarrierEndsTheSessionAndLeavesTheNodeIdle) {
  KitRun run(RemoteBbs());
  run.rig->CallerHangsUp(3.0);
  EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) { kit.DoorGetKey(); }), 0);
  ExpectEndedAt(*run.rig, 3);
  EXPECT_TRUE(ScreenShows(*run.rig, kSquare + " Lost carrier\n"));
  const auto status = rig::ReadRecord<common::NodeStatus>(run.rig->drive_c, "KORVEN/DOORS/NODE.1");
  EXPECT_EQ(run.File("KORVEN/DOORS/NODE.1").size(), 106u);
  EXPECT_EQ(status.ACTIVITY(), 0);
}

TEST(Watchdog, NoCarrierWatchOnALocalNode) {
  KitRun run;  // BAUD 0
  run.rig->line.SetCarrier(false);
  run.rig->SysopPresses(30, 'q');
  run.Run([](kit_a::Kit& kit) { EXPECT_EQ(kit.DoorGetKey(), 'q'); });
}

TEST(DoorGetKey, CallerEscapeSequences) {
  KitRun run(RemoteBbs());
  run.rig->CallerTypes(1, "\x1bxy");
  run.rig->CallerTypes(2, "\x1b[B");
  run.rig->CallerTypes(3, "\x1b[Zz");
  run.Run([](kit_a::Kit& kit) {
    EXPECT_EQ(kit.DoorGetKey(), 0);  // a lone ESC swallows the next character
    EXPECT_EQ(kit.DoorGetKey(), 'y');
    EXPECT_EQ(kit.DoorGetKey(), 0);
    EXPECT_TRUE(kit.directions().first[kit_a::Directions::kDown]);
    EXPECT_TRUE(kit.directions().second[kit_a::Directions::kDown]);
    EXPECT_EQ(kit.DoorGetKey(), 0);
    EXPECT_FALSE(kit.directions().first[kit_a::Directions::kDown]);  // cleared by the next read
    EXPECT_EQ(kit.DoorGetKey(), 'z');
  });
}

TEST(DoorGetKey, LocalKeys) {
  KitRun run(RemoteBbs());
  const uint16_t keys[] = {0x011B /* Esc */,
                           0x2207 /* Ctrl-G */,
                           0x1E61 /* a */,
                           0x4800 /* Up */,
                           0x3B00 /* F1 */,
                           0x011B /* Esc: ends the chat */,
                           0x1100 /* Alt-W: no action */,
                           0x8400 /* Ctrl-PgUp: no action */};
  for (uint16_t k : keys) run.rig->console.Press(k);
  run.Run([](kit_a::Kit& kit) {
    EXPECT_EQ(kit.DoorGetKey(), 0);
    EXPECT_EQ(kit.DoorGetKey(), 0);
    EXPECT_EQ(kit.DoorGetKey(), 'a');
    EXPECT_EQ(kit.DoorGetKey(), 0);
    EXPECT_TRUE(kit.directions().first[kit_a::Directions::kUp]);
    EXPECT_EQ(kit.DoorGetKey(), 13);  // after the chat, a prompt waiting for Enter goes on
    EXPECT_EQ(kit.DoorGetKey(), 17);  // scan codes 1..30 come back as such
    EXPECT_EQ(kit.DoorGetKey(), 0);   // others as 0
    EXPECT_EQ(kit.session().KEYSOURCE, kit_a::key_source::kLocal);
  });
}

TEST(DoorGetKey, HotKeysThatKeepWaiting) {
  KitRun run(RemoteBbs());
  for (uint16_t k : {0x1E00 /* Alt-A */, 0x2E00 /* Alt-C */, 0x2100 /* Alt-F */, 0x2200 /* Alt-G */, 0x7A00 /* Alt-3 */,
                     0x1700 /* Alt-I */, 0x1E78 /* x */})
    run.rig->console.Press(k);
  run.Run([](kit_a::Kit& kit) {
    EXPECT_EQ(kit.DoorGetKey(), 'x');
    EXPECT_EQ(kit.door_info().GRAPHICS(), "ASC");
    EXPECT_EQ(kit.door_info().CFLAG(), 1);
    EXPECT_EQ(kit.door_info().FFLAG(), 1);
    EXPECT_EQ(kit.session().SKIPFILES, 1);
    EXPECT_EQ(kit.session().STATUSPAGE, 17);  // Alt-I after Alt-3: information page 17
    EXPECT_EQ(kit.session().INFOPAGE, 1);
  });
}

TEST(DoorGetKey, SysopChangesTheTime) {
  KitRun run(RemoteBbs());
  for (int i = 0; i < 2; ++i) run.rig->console.Press(0x4900);  // PgUp
  for (int i = 0; i < 2; ++i) run.rig->console.Press(0x5100);  // PgDn
  run.Run([](kit_a::Kit& kit) {
    kit.session().SECONDSLEFT = 2147483647 - 100;
    EXPECT_EQ(kit.DoorGetKey(), 0);
    EXPECT_EQ(kit.session().SECONDSLEFT, 2147483647);
    EXPECT_EQ(kit.DoorGetKey(), 0);
    EXPECT_EQ(kit.session().SECONDSLEFT, 2147483647);
    EXPECT_EQ(kit.DoorGetKey(), 0);
    EXPECT_EQ(kit.session().SECONDSLEFT, 2147483647 - 300);
    // Without the time limit the time can go on falling, but never wraps
    // round to a full account.
    kit.session().TIMELIMIT = 0;
    kit.session().SECONDSLEFT = -2147483647 - 1 + 100;
    EXPECT_EQ(kit.DoorGetKey(), 0);
    EXPECT_EQ(kit.session().SECONDSLEFT, -2147483647 - 1);
    EXPECT_EQ(kit.door_info().TIMELEFT(), -2147483647 - 1);
  });
}

// A logon time that is no time counts as all time used; an account already
// overdrawn is then still out of time.
TEST(Watchdog, TimeUsedBeyondTheRangeLeavesNoTime) {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.door = {{"TIMELEFT", int64_t(-600)}, {"LOGONTIME", ""}};
  KitRun run(bbs);
  EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) { kit.DoorGetKey(); }), 0);
  EXPECT_TRUE(ScreenShows(*run.rig, kSquare + " Usertime expired\n"));
  ExpectEndedAt(*run.rig, 0);
}

TEST(DoorGetKey, PgDnUntilTheTimeRunsOut) {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.door = {{"TIMELEFT", int64_t(650)}};
  KitRun run(bbs);
  for (int i = 0; i < 3; ++i) run.rig->console.Press(0x5100);
  EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) {
    for (int i = 0; i < 3; ++i) kit.DoorGetKey();
  }),
            0);
  EXPECT_TRUE(ScreenShows(*run.rig, "Usertime expired"));
}

TEST(DoorGetKey, MacrosGoToTheCaller) {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.config.push_back({"MACROS[1]", "Hello from the sysop"});
  bbs.config.push_back({"MACROS[20]", "Bye"});
  KitRun run(bbs);
  run.rig->console.Press(0x5400);  // Shift-F1
  run.rig->console.Press(0x6700);  // Ctrl-F10
  run.Run([](kit_a::Kit& kit) {
    EXPECT_EQ(kit.DoorGetKey(), 0);
    EXPECT_EQ(kit.DoorGetKey(), 0);
  });
  EXPECT_EQ(run.Sent(), "Hello from the sysopBye");
}

TEST(DoorReadLine, LengthLimitAndBackspace) {
  KitRun run(RemoteBbs());
  run.rig->CallerTypes(1, "\bab\bcd\r");
  run.Run([](kit_a::Kit& kit) { EXPECT_EQ(kit.DoorReadLine(2), "ac"); });
  // Backspace at the start echoes nothing; the third character is dropped.
  EXPECT_EQ(run.Sent(), "ab\b \bc");
}

TEST(MorePrompt, Replies) {
  struct Case {
    const char* reply;
    int pauseon, stoplist;
  };
  for (const Case c : {Case{"ns\r", 0, 0}, Case{"N\r", 1, 1}, Case{"\r", 1, 0}, Case{"yes\r", 1, 0}}) {
    KitRun run(RemoteBbs());
    run.rig->CallerTypes(1, c.reply);
    run.Run([&](kit_a::Kit& kit) {
      kit.session().PAUSEON = 1;
      kit.MorePrompt();
      EXPECT_EQ(kit.session().PAUSEON, c.pauseon) << c.reply;
      EXPECT_EQ(kit.session().STOPLIST, c.stoplist) << c.reply;
    });
  }
}

TEST(DoorPause, PromptAnyKeyThenErased) {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.strings.resize(200);
  bbs.strings[70] = "Press any key";
  KitRun run(bbs);
  run.rig->CallerTypes(1, "q");
  run.Run([](kit_a::Kit& kit) { kit.DoorPause(); });
  EXPECT_EQ(run.Sent(), "Press any key \x1b[78D" + std::string(78, ' ') + "\x1b[78D");
}

// Prompts whose own texts ask for a pause (control-A) or fill the page: each
// prompt is written once, the session goes on, nothing recurses.
TEST(Prompts, ControlAInThePromptTexts) {
  const std::string erase = "\x1b[78D" + std::string(78, ' ') + "\x1b[78D";
  struct Case {
    const char* name;
    std::string text71;
    int64_t page_lines;
    int64_t time_left;  // below 180 s the first key wait warns with text 200
    std::string text200;
    void (*prompt)(kit_a::Kit&);
    std::string sent;
  };
  const Case cases[] = {
      {"pause", "Pause\x01", 24, 3600, "", [](kit_a::Kit& kit) { kit.DoorPause(); }, "Pause " + erase},
      {"pause code", "Pause@PAUSE@", 24, 3600, "", [](kit_a::Kit& kit) { kit.DoorPause(); }, "Pause " + erase},
      // The pause inside the more prompt's text warns; the warning's lines
      // fill the page while the more prompt is still being written.
      {"more", "Pause\x01", 1, 170, "Low!", [](kit_a::Kit& kit) { kit.MorePrompt(); },
       "Pause \n\rLow!\n\r " + erase + "More " + erase},
      // The warning itself holds a pause.
      {"warning", "Pause\x01", 24, 170, "Low!\x01", [](kit_a::Kit& kit) { EXPECT_EQ(kit.DoorGetKey(), '\r'); },
       "\n\rPause " + erase + "Low!\n\r "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::KorvenBbs bbs = RemoteBbs();
    bbs.door = {{"PAGELINES", c.page_lines}, {"TIMELEFT", c.time_left}};
    bbs.strings.resize(200);
    bbs.strings[70] = c.text71;
    bbs.strings[71] = "More\x01";
    bbs.strings[199] = c.text200;
    KitRun run(bbs);
    run.rig->CallerTypes(1, "x\r");
    EXPECT_EQ(run.Run([&](kit_a::Kit& kit) {
      kit.session().PAUSEON = 1;
      c.prompt(kit);
    }),
              0);
    EXPECT_EQ(run.Sent(), c.sent);
  }
}

TEST(Watchdog, ScreenBlankerAndWakeUp) {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.config.push_back({"BLANKER", int64_t(1)});
  bbs.config.push_back({"BLANKDELAY", int64_t(60)});
  KitRun run(bbs, "1 4", StartingAt(10, 21, 0));
  run.rig->CallerTypes(150, "a");
  run.rig->SysopPresses(160, 'b');
  run.Run([&](kit_a::Kit& kit) {
    EXPECT_EQ(kit.DoorGetKey(), 'a');  // 10:23:30: two minutes without a local key
    EXPECT_EQ(kit.session().BLANKED, 1);
    EXPECT_FALSE(kit.machine().video().RefreshOn());
    EXPECT_EQ(kit.DoorGetKey(), 'b');
    EXPECT_EQ(kit.session().BLANKED, 0);
    EXPECT_TRUE(kit.machine().video().RefreshOn());
  });
}

TEST(Watchdog, IncomingCallAlertOnALocalSession) {
  rig::KorvenBbs bbs;
  bbs.config = {{"RINGALERT", int64_t(1)}, {"RINGFLASH", int64_t(1)}, {"RINGSOUND", int64_t(1)},
                {"BAUD", int64_t(19200)},  {"COMMTYPE", int64_t(2)},  {"COMPORT", int64_t(1)}};
  bbs.door = {{"LOCALONLY", int64_t(1)}};
  KitRun run(bbs);
  run.rig->line.SetRing(true);
  run.rig->SysopPresses(2, 'z');
  run.Run([](kit_a::Kit& kit) {
    EXPECT_EQ(kit.DoorGetKey(), 'z');
    EXPECT_EQ(kit.session().STATUSPAGE, 16);
    EXPECT_EQ(kit.machine().video().Border(), 0);
    EXPECT_EQ(kit.machine().keyboard().ShiftFlags() & 0x70, 0);
  });
}

}  // namespace
}  // namespace kit_a_test

namespace kit_a_test {
namespace {

TEST(MinuteTick, ForcedLogoffEventEndsTheSession) {
  KitRun run(RemoteBbs(), "1 4", StartingAt(10, 0, 30));
  EXPECT_EQ(run.RunExpectingStop([](kit_a::Kit& kit) {
    kit.session().NEXTEVENT = {"10:01", kit_a::event_flag::kLogoff | kit_a::event_flag::kOnline, ""};
    kit.DoorGetKey();
  }),
            0);
  ExpectEndedAt(*run.rig, 30);
  EXPECT_TRUE(ScreenShows(*run.rig, kSquare + " Forced logoff\n"));
}

TEST(RunEvent, BecomesTheLastEventAndMarksTheBorder) {
  struct Case {
    uint8_t flags;
    uint8_t border;  // red stays where the door cannot carry the event out
    double seconds;  // the beeps take 150 ms each
  };
  using namespace kit_a::event_flag;
  for (const Case c : {Case{kReset | kOffline, 0, 0}, Case{kBeep, 4, 0.3}, Case{kRun | kOffline, 4, 0},
                       Case{kCdPlay, 4, 0}, Case{kRunDoor | kOnline, 0, 0}}) {
    KitRun run(RemoteBbs());
    run.Run([&](kit_a::Kit& kit) {
      kit.session().NEXTEVENT = {"10:01", c.flags, "2"};
      const double before = run.rig->Seconds();
      kit.RunEvent(true);
      EXPECT_NEAR(run.rig->Seconds() - before, c.seconds, 0.01) << int(c.flags);
      EXPECT_EQ(kit.session().LASTEVENT.time, "10:01");
      EXPECT_EQ(kit.session().LASTEVENT.flags, c.flags);
      EXPECT_EQ(kit.machine().video().Border(), c.border) << int(c.flags);
      EXPECT_EQ(kit.session().FORCEDLOGOFF, 0);
    });
    EXPECT_EQ(run.rig->console.last_tone(), 0);  // every beep ends
  }
}

TEST(RunEvent, OffHookSendsTheModemCommand) {
  rig::KorvenBbs bbs = RemoteBbs();
  bbs.config.push_back({"OFFHOOKCMD", "ATH1"});
  KitRun run(bbs);
  run.Run([](kit_a::Kit& kit) {
    kit.session().NEXTEVENT = {"10:01", kit_a::event_flag::kReset | kit_a::event_flag::kOffHook, ""};
    kit.RunEvent(true);
  });
  EXPECT_EQ(run.Sent(), "ATH1\r");
}

}  // namespace
}  // namespace kit_a_test
