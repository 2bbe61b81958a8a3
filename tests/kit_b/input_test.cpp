// Door kit B's poll on the rig: the two-minute warning and the sysop's time
// keys, a caller's cursor sequences, and the ends through the shutdown.
#include <gtest/gtest.h>

#include "tests/kit_b/kit_fixture.h"

namespace kitb_test {
namespace {

constexpr uint16_t kEnter = 0x1C0D, kPgUp = 73 << 8, kPgDn = 81 << 8, kAltH = 35 << 8, kF10 = 68 << 8;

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
  EXPECT_LT(sent.find("a"), sent.find("Warning"));
}

TEST(KitBPoll, TakingTimeBelowZeroEndsTheDoorAndWritesTheTimeBack) {
  rig::QuarryBbs bbs;
  bbs.door = {{"TIMELEFT", int64_t(200)}};
  KitRun run(bbs);
  run.rig->SysopPresses(1.0, kPgDn);
  EXPECT_EQ(run.RunExpectingStop([](kit_b::Kit& kit) { kit.DoorReadLine(1); }), 0);
  EXPECT_LT(run.rig->Seconds(), 3.0);
  EXPECT_LE(Record(run).TIMELEFT(), -99);
  EXPECT_GE(Record(run).TIMELEFT(), -102);
}

TEST(KitBPoll, AltHEndsTheDoorThroughTheShutdown) {
  KitRun run;
  run.rig->SysopPresses(5.0, kAltH);
  EXPECT_EQ(run.RunExpectingStop([](kit_b::Kit& kit) { kit.DoorReadLine(1); }), 0);
  EXPECT_EQ(Record(run).TIMELEFT(), 3600 - 5);
  EXPECT_EQ(Record(run).CARRIERLOST(), 0);
}

TEST(KitBPoll, ACallersEscapeWaitsForTwoMoreCharactersAndSetsTheCursorFlag) {
  KitRun run(RemoteBbs());
  run.rig->CallerTypes(2.0, "\x1b");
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
  run.rig->CallerTypes(2.0, "\x1b[");
  run.rig->CallerHangsUp(3.0);
  EXPECT_EQ(run.RunExpectingStop([](kit_b::Kit& kit) {
    for (;;) kit.DoorPollKey();
  }),
            0);
  EXPECT_LT(run.rig->Seconds(), 4.0);
  EXPECT_EQ(Record(run).CARRIERLOST(), 1);
}

TEST(KitBPoll, F10HidesAndShowsTheStatusBar) {
  rig::QuarryBbs bbs;
  bbs.door = {{"STATUSBAR", int64_t(1)}};
  KitRun run(bbs);
  run.rig->SysopPresses(1.0, kF10);
  run.rig->SysopPresses(2.0, kEnter);
  run.Run([&](kit_b::Kit& kit) {
    kit.DoorReadLine(1);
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
    EXPECT_EQ(run.rig->ScreenRow(0).substr(42, 9), "Left: 8  ");
  });
}

}  // namespace
}  // namespace kitb_test
