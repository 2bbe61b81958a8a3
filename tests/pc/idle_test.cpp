// The idle governor's sleep: to the next tick for a program that watches
// the tick count, to the next second of the time of day for one that does
// not, or that looks at the count once a second only.
#include "pc/idle.h"

#include <gtest/gtest.h>

#include "pc/bios.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "tests/rig/sim_clock.h"

namespace {

enum class Reads { kNone, kEveryPoll, kOnceASecond };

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
  };
  for (const Case& c : cases) {
    rig::SimClock clock;
    pc::MachineConfig cfg;
    cfg.clock = &clock;
    pc::Machine m(cfg);
    const int64_t end = clock.NowUs() + 10'000'000;
    int last_second = -1;
    while (clock.NowUs() < end) {
      pc::Regs r;
      r.set_ah(0x01);  // key waiting? (an empty poll)
      m.Intr(0x16, r);
      if (c.reads == Reads::kEveryPoll) (void)m.bios().Ticks();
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

}  // namespace
