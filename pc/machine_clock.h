// The machine's time: the host clock's, or ahead of it by a bounded lead.
// While a paced transmitter is all the program waits for, the machine moves
// its time on to the transmitter's next moment without waiting on the host
// (RunAhead), so a program sending at the line rate is woken once per batch
// of characters instead of once per character. Ahead, the time holds at
// the moment it ran ahead to, as on a simulated clock, until the next run
// ahead or until the host's time has caught up with it; it is not read from
// the host at every look, which a polling program does dozens of times a
// character. Every reading the program gets (the monotonic time, the date
// and time of day, the BIOS ticks that follow them) comes from here, so it
// sees one clock that never goes back; a wait on the host lets the host's
// time catch up first.
#pragma once
#include <cstdint>

#include "pc/clock.h"

namespace pc {

class MachineClock final : public Clock {
 public:
  explicit MachineClock(Clock& host) : host_(host) {}

  int64_t NowUs() override { return StillAhead() ? ahead_us_ : host_.NowUs(); }
  // The time of day at NowUs(), never before one read earlier.
  DateTime LocalTime() override;
  DateTime LocalTimeAt(int64_t us, int64_t& next_us) override { return host_.LocalTimeAt(us, next_us); }
  // Waits until the host's time reaches `deadline_us`: the lead is used up
  // first, and a wait that ends early leaves the machine's time where it was.
  void WaitUntil(int64_t deadline_us) override;

  // Moves the machine's time on to `to_us` without a wait, when that puts
  // it at most `limit_us` ahead of the host's; false otherwise.
  bool RunAhead(int64_t to_us, int64_t limit_us);
  // How far the machine's time is ahead of the host's now (0: not ahead).
  int64_t LeadUs();

  // Ahead, one reading in this many looks at the host's time, so a program
  // that spins on the clock without waiting sees it move again once the
  // host has caught up.
  static constexpr uint32_t kLookEvery = 32;

 private:
  bool StillAhead() {
    if (!ahead_) [[likely]]
      return false;
    if (++reads_ < kLookEvery) return true;
    reads_ = 0;
    return AheadOfHost();
  }
  // Looks at the host's time: false, and no longer ahead, once it has
  // reached the machine's.
  bool AheadOfHost();
  DateTime Checked(DateTime t);

  Clock& host_;
  bool ahead_ = false;
  int64_t ahead_us_ = 0;      // the machine's time while ahead
  int64_t host_seen_us_ = 0;  // the host's time at the last look
  uint32_t reads_ = 0;
  // Ahead, the time of day is the host's for the machine's time: local_,
  // good until the machine's time reaches local_until_us_.
  int64_t local_until_us_ = -1;
  DateTime local_;
  DateTime last_;  // the last time of day read
};

// `t` plus `centis` hundredths of a second (0 to one day), across midnight
// into the next day, month and year.
DateTime AddCentis(const DateTime& t, int64_t centis);

}  // namespace pc
