/*
 * Drives the keyboard buffer through interrupt 16h as a program would, storing with function 05h,
 * testing with 01h and reading with 00h, and also checks the idle sleep and the BIOS tick count.
 * Each test has its own machine on a simulated clock.
 */
#include "pc/keyboard.h"

#include <gtest/gtest.h>

#include "pc/bios.h"
#include "pc/machine.h"
#include "tests/rig/sim_clock.h"

namespace {

struct Bare {
  rig::SimClock clock;
  // The configuration takes the clock's address, so clock must stay declared before the machine.
  pc::Machine m{[this] {
    pc::MachineConfig cfg;
    cfg.clock = &clock;
    return cfg;
  }()};
};

// CX matters only to function 05h, which takes the key from it.
pc::Regs Call(pc::Machine& m, uint8_t ah, uint16_t cx = 0) {
  pc::Regs r;
  r.set_ah(ah);
  r.cx = cx;
  m.Intr(0x16, r);
  return r;
}

TEST(Keyboard, FifteenKeysFitTheSixteenthReportsFull) {
  Bare b;
  for (int i = 0; i < 15; ++i) EXPECT_EQ(Call(b.m, 0x05, uint16_t('a' + i)).al(), 0) << i;
  EXPECT_EQ(Call(b.m, 0x05, 'z').al(), 1);
  EXPECT_EQ(b.m.keyboard().Count(), 15);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(Call(b.m, 0x00).al(), 'a' + i);
  EXPECT_TRUE(Call(b.m, 0x01).zf());
}

TEST(Keyboard, ExtendedKeyReadsAsZeroThenScanCode) {
  Bare b;
  b.m.keyboard().Store(0x3B00);  // F1
  b.m.keyboard().Store(0x48E0);  // grey Up arrow of the enhanced keyboard
  // The test shows the key without removing it; the read below returns the same one.
  pc::Regs test = Call(b.m, 0x01);
  EXPECT_FALSE(test.zf());
  EXPECT_EQ(test.ax, 0x3B00);
  pc::Regs r = Call(b.m, 0x00);
  EXPECT_EQ(r.al(), 0);
  EXPECT_EQ(r.ah(), 0x3B);
  EXPECT_EQ(Call(b.m, 0x00).ax, 0x4800);  // the plain read hides the E0h prefix
}

TEST(Keyboard, BufferStaysReadableAfterTheProgramEnds) {
  Bare b;
  // Halt ends the program inside Run, which returns its code, and the unread keys must survive
  // that.
  int code = b.m.Run([&] {
    Call(b.m, 0x05, 'N');
    Call(b.m, 0x05, 0x1C0D);
    pc::Halt(0);
  });
  EXPECT_EQ(code, 0);
  auto keys = b.m.keyboard().Contents();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0] & 0xFF, 'N');
  EXPECT_EQ(keys[1] & 0xFF, 13);
}

TEST(Idle, PollLoopForFiveMinuteDeadlineSleepsOnTheSimulatedClock) {
  Bare b;
  const int64_t deadline = int64_t(300) * 1000000;
  uint64_t polls = 0;
  while (b.clock.NowUs() < deadline) {
    ASSERT_TRUE(Call(b.m, 0x01).zf());
    ++polls;
  }
  // The machine slept on the clock instead of spinning: a few polls per second.
  EXPECT_LT(polls, 300u * 2 * pc::Idle::kThreshold);
  // About one wait per second over 300 seconds.
  EXPECT_GE(b.m.idle().Waits(), 299u);
}

TEST(Bios, TicksFollowTheTimeOfDayAndResetAtMidnight) {
  rig::SimClock clock({2026, 12, 22, 2, 23, 59, 59, 0});
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  pc::Machine m(cfg);
  uint32_t before = m.bios().Ticks();
  // 23:59:59 is second 86399 of 86400.
  EXPECT_NEAR(double(before), double(pc::Bios::kTicksPerDay) * 86399 / 86400, 1.0);
  clock.Advance(2000000);
  // Two seconds later it is 00:00:01, roughly 18 ticks into the new day.
  EXPECT_LT(m.bios().Ticks(), 40u);
  EXPECT_EQ(m.mem().Read8(pc::bda::kSeg, pc::bda::kMidnight), 1);
  pc::Regs r;
  r.set_ah(0xC0);
  m.Intr(0x15, r);
  EXPECT_FALSE(r.cf());
  EXPECT_EQ(m.mem().Read8(pc::Linear(r.es, r.bx) + 2), pc::Bios::kModel);
  EXPECT_EQ(m.mem().Read8(pc::kModelByte), pc::Bios::kModel);
}

}  // namespace
