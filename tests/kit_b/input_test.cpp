// Door kit B's poll on the rig: the two-minute warning and the sysop's time
// keys, a caller's cursor sequences, and the ends through the shutdown.
#include <gtest/gtest.h>

#include <functional>

#include "tests/kit_b/kit_fixture.h"

namespace kit_b_test {
namespace {

// Enter carries its character in the low byte. The others have 0 there and are told apart by their
// scan codes.
constexpr uint16_t kEnter = 0x1C0D, kPgUp = 73 << 8, kPgDn = 81 << 8, kAltH = 35 << 8, kF1 = 59 << 8, kF10 = 68 << 8;

// The search goes on one character after the last hit, so overlapping hits count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& s, const std::string& needle) {
  size_t n = 0;
  for (size_t p = s.find(needle); p != std::string::npos; p = s.find(needle, p + 1)) ++n;
  return n;
}

common::DoorInfo Record(const KitRun& run) {
  return rig::ReadRecord<common::DoorInfo>(run.rig->drive_c, "QZ/DOORS/QZDOOR.1");
}

TEST(KitBPoll, TheTwoMinuteWarningComesOnceAndAgainAfterMoreTime) {
  rig::QuarryBbs bbs;
  bbs.door = {{"TIMELEFT", int64_t(125)}, {"CAPTURE", int64_t(1)}};
  KitRun run(bbs);
  run.rig->SysopPresses(3.0, 'a');  // 122 left: not yet
  run.rig->SysopPresses(10.0, kPgUp);
  run.rig->SysopPresses(12.0, kPgDn);
  run.rig->SysopPresses(14.0, kEnter);
  run.Run([&](kit_b::Kit& kit) {
    kit.DoorReadLine(1);
    EXPECT_GE(run.rig->Seconds(), 14.0);
  });
  const std::string sent = run.File("QZ/CAP/QZCAP1.CAP");
  EXPECT_EQ(Count(sent, "\r\nWarning only 2 minutes left!!!\r\n\n"), 2u) << sent;
  EXPECT_LT(sent.find('a'), sent.find("Warning"));
}

// Every poll looks at the three clocks, so each limit takes effect at the
// first tick that reaches it (a tick is 55 ms), from whatever point of a
// second the door started at; the wait in between sleeps to that tick or
// the next second, whichever comes first.
TEST(KitBPoll, EachLimitTakesEffectAtTheTickThatReachesIt) {
  struct Case {
    const char* name;
    int64_t timeleft;
    double at;  // seconds after the start
    bool ends;
  };
  const Case cases[] = {
      {"time used up", 2, 2.0, true},
      {"two minutes left", 122, 2.0, false},
      {"300 seconds without a key", 3600, 300.0, true},
  };
  for (const Case& c : cases) {
    for (int hundredths : {0, 2, 37, 99}) {
      SCOPED_TRACE(testing::Message() << c.name << " from hundredth " << hundredths);
      rig::QuarryBbs bbs = RemoteBbs();
      bbs.door.push_back({"TIMELEFT", c.timeleft});
      rig::RigOptions options;
      options.start.second = 30;
      options.start.hundredths = hundredths;
      KitRun run(bbs, "1 4", options);
      auto wait = [&](kit_b::Kit& kit) {
        while (c.ends || run.Sent().find("Warning") == std::string::npos) kit.DoorPollKey();
      };
      if (c.ends) {
        EXPECT_EQ(run.RunExpectingStop(wait), 0);
        EXPECT_EQ(Record(run).TIMELEFT(), c.timeleft - int64_t(c.at)) << "written back as the time ran out";
      } else {
        run.Run(wait);
      }
      // 18.2 n ticks from the tick the clock started in.
      EXPECT_GE(run.rig->Seconds(), c.at - 0.2);
      EXPECT_LT(run.rig->Seconds(), c.at + 0.06);
      // Not a wait a tick: to the deadline, or to the next second at most.
      EXPECT_LE(run.rig->machine().idle().Waits(), uint64_t(c.at) + 3);
    }
  }
}

TEST(KitBPoll, TakingTimeBelowZeroEndsTheDoorAndWritesTheTimeBack) {
  rig::QuarryBbs bbs;
  bbs.door = {{"TIMELEFT", int64_t(200)}};
  KitRun run(bbs);
  run.rig->SysopPresses(1.0, kPgDn);
  EXPECT_EQ(run.RunExpectingStop([](kit_b::Kit& kit) { kit.DoorReadLine(1); }), 0);
  EXPECT_LT(run.rig->Seconds(), 3.0);
  // PgDn takes 300 seconds: 200 - 1 - 300 = -101. The range leaves room for a second or two on the
  // clock, and the negative value is written back as it is.
  EXPECT_LE(Record(run).TIMELEFT(), -99);
  EXPECT_GE(Record(run).TIMELEFT(), -102);
}

TEST(KitBPoll, AltHEndsTheDoorThroughTheShutdown) {
  KitRun run;
  run.rig->SysopPresses(5.0, kAltH);
  EXPECT_EQ(run.RunExpectingStop([](kit_b::Kit& kit) { kit.DoorReadLine(1); }), 0);
  // The five seconds used are taken off in the record, and an end by the sysop does not count as a
  // lost carrier.
  EXPECT_EQ(Record(run).TIMELEFT(), 3600 - 5);
  EXPECT_EQ(Record(run).CARRIERLOST(), 0);
}

TEST(KitBPoll, ACallersEscapeWaitsForTwoMoreCharactersAndSetsTheCursorFlag) {
  KitRun run(RemoteBbs());
  run.rig->CallerTypes(2.0, "\x1b");
  // The rest of the sequence comes a second late. The poll must hold the escape back until then;
  // it returns 27 and reports the direction through CursorKeys.
  run.rig->CallerTypes(3.0, "[A");
  run.Run([&](kit_b::Kit& kit) {
    uint8_t k = 0;
    while (k == 0) k = kit.DoorPollKey();
    EXPECT_EQ(k, 27);
    EXPECT_GE(run.rig->Seconds(), 3.0);
    EXPECT_TRUE(kit.CursorKeys().up);
    EXPECT_FALSE(kit.CursorKeys().down);
  });
}

TEST(KitBPoll, AHangUpInsideAnEscapeSequenceEndsTheDoor) {
  KitRun run(RemoteBbs());
  // One character short of a full sequence, so the kit is still waiting when the carrier drops. It
  // must notice the loss during that wait, as the missing character never comes.
  run.rig->CallerTypes(2.0, "\x1b[");
  run.rig->CallerHangsUp(3.0);
  EXPECT_EQ(run.RunExpectingStop([](kit_b::Kit& kit) {
    for (;;) kit.DoorPollKey();
  }),
            0);
  EXPECT_LT(run.rig->Seconds(), 4.0);
  EXPECT_EQ(Record(run).CARRIERLOST(), 1);
}

// A caller who sends ESC alone cannot hold the node: while the poll waits
// for the rest of the sequence, the time running out, the idle limit
// (counted from the ESC) and the sysop's keys are served.
TEST(KitBPoll, AWaitForTheRestOfACallersEscapeServesTheClocksAndTheSysop) {
  constexpr uint16_t kAltX = 45 << 8;
  struct Case {
    const char* name;
    int64_t timeleft;
    std::function<void(rig::Rig&)> script;
    double ends_at;
    int32_t timeleft_after;  // whole seconds of the BIOS count
  };
  const Case cases[] = {
      {"time used up", 5, [](rig::Rig&) {}, 5.0, 0},
      {"Alt-X", 3600, [](rig::Rig& r) { r.SysopPresses(3.0, kAltX); }, 3.0, 3598},
      {"300 s after the ESC", 3600, [](rig::Rig&) {}, 300.9, 3300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rig::QuarryBbs bbs = RemoteBbs();
    bbs.door.push_back({"TIMELEFT", c.timeleft});
    KitRun run(bbs);
    run.rig->CallerTypes(1.0, "\x1b");
    c.script(*run.rig);
    EXPECT_EQ(run.RunExpectingStop([](kit_b::Kit& kit) {
      for (;;) kit.DoorPollKey();
    }),
              0);
    EXPECT_GE(run.rig->Seconds(), c.ends_at - 0.1);
    EXPECT_LT(run.rig->Seconds(), c.ends_at + 0.1);
    EXPECT_EQ(Record(run).TIMELEFT(), c.timeleft_after);
    EXPECT_EQ(Record(run).CARRIERLOST(), 0);
  }
}

TEST(KitBPoll, ASysopsKeyDuringACallersEscapeIsThePollsKeyAndTheRestComesAsKeys) {
  KitRun run(RemoteBbs());
  run.rig->CallerTypes(1.0, "\x1b");
  run.rig->SysopPresses(2.0, 'l');
  run.rig->CallerTypes(3.0, "[A");
  run.Run([&](kit_b::Kit& kit) {
    std::string keys;
    while (keys.size() < 3) {
      if (const uint8_t k = kit.DoorPollKey()) keys += char(k);
      EXPECT_FALSE(kit.CursorKeys().up);
    }
    EXPECT_EQ(keys, "l[A");
    EXPECT_EQ(kit.LastKeySource(), kit_b::KeySource::kCaller);
    EXPECT_GE(run.rig->Seconds(), 3.0);
  });
}

TEST(KitBPoll, F10HidesAndShowsTheStatusBar) {
  rig::QuarryBbs bbs;
  bbs.door = {{"STATUSBAR", int64_t(1)}};
  KitRun run(bbs);
  run.rig->SysopPresses(1.0, kF10);
  run.rig->SysopPresses(2.0, kEnter);
  run.Run([&](kit_b::Kit& kit) {
    kit.DoorReadLine(1);
    // Checked while the kit is running, since the hidden bar is a state of this run. The Enter was
    // needed because F10 leaves the answer open.
    EXPECT_EQ(run.rig->ScreenRow(0), "");
    EXPECT_EQ(kit.door_info().STATUSBAR(), 0);
  });
  EXPECT_EQ(Record(run).STATUSBAR(), 1);  // a normal end writes nothing back
}

TEST(KitBPoll, TheStatusBarsClockFollowsTheTimeLeft) {
  rig::QuarryBbs bbs;
  bbs.door = {{"STATUSBAR", int64_t(1)}, {"TIMELEFT", int64_t(600)}};
  KitRun run(bbs);
  run.rig->SysopPresses(63.5, kEnter);
  run.Run([&](kit_b::Kit& kit) {
    EXPECT_EQ(run.rig->ScreenRow(0).substr(42, 9), "Left: 10 ");
    kit.DoorReadLine(1);
    // After 63.5 seconds about 536 are left, which is 8 full minutes. The blank behind the 8 shows
    // that the second digit of "10" was cleared.
    EXPECT_EQ(run.rig->ScreenRow(0).substr(42, 9), "Left: 8  ");
  });
}

TEST(KitBChat, F1OpensTheChatEachSideHasItsColourAndExitEndsIt) {
  KitRun run(RemoteBbs());
  run.rig->SysopPresses(2.0, kF1);
  run.rig->CallerTypes(3.0, "hi\r");
  run.rig->SysopPresses(4.0, 'y');
  run.rig->SysopPresses(4.1, 'o');
  run.rig->SysopPresses(4.2, kEnter);  // both sides type into the same chat line
  run.rig->CallerTypes(5.0, "exit\r");
  run.Run([](kit_b::Kit& kit) {
    EXPECT_EQ(kit.DoorReadLine(1).str(), "");  // the chat ends the answer line
    EXPECT_TRUE(kit.InputInterrupted());
    EXPECT_FALSE(kit.ChatActive());
    EXPECT_EQ(kit.door_info().CHATTED(), 1);
  });
  // A colour is sent when the typing side changes and not for each key: 32 goes out once for "yo",
  // and 35 returns with the caller's "exit". The caller can end the chat with that word too.
  EXPECT_EQ(run.Sent(),
            "\r\n\nThis is Sysop, How can I help you?\r\n\x1b[0m\x1b[32m\x1b[35mhi\r\n\x1b[32myo\r\n\x1b[35mexit\r\n"
            "\r\n\n\x1b[37mEnding Chat.\r\n");
}

TEST(KitBChat, ASysopsHotKeyMakesTheSysopTheSpeaker) {
  constexpr uint16_t kAltS = 31 << 8;
  KitRun run(RemoteBbs());
  run.rig->SysopPresses(2.0, kF1);
  run.rig->CallerTypes(3.0, "a");
  run.rig->SysopPresses(4.0, kAltS);
  run.rig->CallerTypes(5.0, "b");
  run.rig->SysopPresses(6.0, kF1);
  run.rig->SysopPresses(7.0, kEnter);
  run.Run([](kit_b::Kit& kit) {
    kit.DoorReadLine(1);
    EXPECT_EQ(kit.door_info().SFLAG(), 1);
  });
  EXPECT_EQ(run.Sent(),
            "\r\n\nThis is Sysop, How can I help you?\r\n\x1b[0m\x1b[32m\x1b[35ma\x1b[32m\x1b[35mb\r\n\nEnding "
            "Chat.\r\n\x1b[32m");
}

TEST(KitBChat, EscapeEndsItAndAWordReachingColumn80MovesToTheNextLine) {
  KitRun run(RemoteBbs());
  run.rig->SysopPresses(2.0, kF1);
  const std::string typed = std::string(75, 'a') + " bcdef";
  double t = 3.0;
  // The keys are spaced a hundredth of a second apart, which keeps their order. The 75 letters,
  // the blank and "bcd" fill 79 columns, so the e is the 80th character.
  for (char c : typed) {
    run.rig->SysopPresses(t, uint8_t(c));
    t += 0.01;
  }
  run.rig->SysopPresses(t + 1.0, 0x011B);  // ESC
  run.rig->SysopPresses(t + 2.0, kEnter);
  run.Run([](kit_b::Kit& kit) { EXPECT_EQ(kit.DoorReadLine(1).str(), ""); });
  const std::string sent = run.Sent();
  // The 80th character moves the word: the blank and the three letters
  // already shown are erased ("\b \b" goes out as "\b \b \b \b"), and the
  // word starts the next line.
  std::string erase;
  for (int i = 0; i < 4; ++i) erase += "\b \b \b \b";
  EXPECT_NE(sent.find(std::string(75, 'a') + " bcd" + erase + "\r\nbcdef"), std::string::npos)
      << testing::PrintToString(sent);
  // The chat goes on normally after the move: the word stays whole on its new line, and the ending
  // follows it directly.
  EXPECT_NE(sent.find("bcdef\r\n\nEnding Chat.\r\n"), std::string::npos);
}

}  // namespace
}  // namespace kit_b_test
