// The idle governor's sleep: to the next tick for a program that watches
// the tick count, to the next second of the time of day for one that does
// not, or that looks at the count once a second only; to the deadline a
// program's poll gives, within a second and a tick.
#include "pc/idle.h"

#include <gtest/gtest.h>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "tests/rig/sim_clock.h"

namespace {

enum class Reads { kNone, kEveryPoll, kOnceASecond, kEveryPollWithDeadline };

struct Case {
  const char* name;
  Reads reads;
  uint64_t min_waits, max_waits;  // in ten seconds
};

TEST(Idle, SleepsToTheNextTickOnlyForAProgramWatchingTheTicks) {
  const Case cases[] = {
      {"no tick reads", Reads::kNone, 9, 11},
      {"ticks read in every poll", Reads::kEveryPoll, 175, 185},
      {"ticks read once a second", Reads::kOnceASecond, 9, 11},
      // A deadline 2.5 s ahead, said again after each wake: the waits end at
      // the deadline, and a second and a tick apart at most.
      {"ticks read with a deadline", Reads::kEveryPollWithDeadline, 11, 13},
  };
  for (const Case& c : cases) {
    rig::SimClock clock;
    pc::MachineConfig cfg;
    cfg.clock = &clock;
    pc::Machine m(cfg);
    const int64_t end = clock.NowUs() + 10'000'000;
    int last_second = -1;
    int64_t deadline = 2'500'000;
    while (clock.NowUs() < end) {
      pc::Regs r;
      r.set_ah(0x01);  // key waiting? (an empty poll)
      m.Intr(0x16, r);
      if (c.reads == Reads::kEveryPoll || c.reads == Reads::kEveryPollWithDeadline) (void)m.bios().Ticks();
      if (c.reads == Reads::kEveryPollWithDeadline) {
        if (clock.NowUs() >= deadline) deadline += 2'500'000;
        m.idle().WakeBy(deadline);
      }
      if (c.reads == Reads::kOnceASecond) {
        int hour, minute, second, hundredths;
        m.dos().GetTime(hour, minute, second, hundredths);
        if (second != last_second) {
          last_second = second;
          (void)m.bios().Ticks();
        }
      }
    }
    EXPECT_GE(m.idle().Waits(), c.min_waits) << c.name;
    EXPECT_LE(m.idle().Waits(), c.max_waits) << c.name;
  }
}

TEST(Idle, ATickIsDueAtTheFirstHundredthThatCountsIt) {
  // 10:00:00.00 counts tick 655433, which began 1.83 hundredths earlier;
  // tick 655470 begins at 10:00:02.01 and a bit, so the count shows it from
  // 10:00:02.02 on. A tick past the day's end is due at midnight.
  rig::SimClock clock({2026, 12, 22, 2, 10, 0, 0, 0});
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  pc::Machine m(cfg);
  EXPECT_EQ(m.bios().Ticks(), 655433u);
  EXPECT_EQ(m.bios().TickDueUs(655433), 0);
  EXPECT_EQ(m.bios().TickDueUs(655470), 2'020'000);
  clock.Advance(2'019'999);
  EXPECT_EQ(m.bios().Ticks(), 655469u);
  clock.Advance(1);
  EXPECT_EQ(m.bios().Ticks(), 655470u);
  EXPECT_EQ(m.bios().TickDueUs(pc::Bios::kTicksPerDay + 5), int64_t(14) * 3600 * 1'000'000);
}

}  // namespace
