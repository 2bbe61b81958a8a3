// The model's view of time, and the one place where it waits on the host.
#pragma once
#include <cstdint>

namespace pc {

struct DateTime {
  int year = 1980, month = 1, day = 1, day_of_week = 2;  // 0 = Sunday
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};

// Implemented by host/: the real clock waits in poll() on the host's lines and
// console; the simulated clock jumps virtual time to the deadline or the next
// scripted event.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic microseconds since the machine started.
  virtual int64_t NowUs() = 0;
  // Local date and time of day.
  virtual DateTime LocalTime() = 0;
  // The local date and time of day at the monotonic time `us` (now or a
  // little later), and in `next_us` the monotonic time of its next change
  // (the next hundredth): what the machine's clock shows while it runs
  // ahead of this one.
  virtual DateTime LocalTimeAt(int64_t us, int64_t& next_us) = 0;
  // Wait until `deadline_us` (monotonic) or until the host has something new
  // (input on a line or the console, output room). May return early.
  virtual void WaitUntil(int64_t deadline_us) = 0;
};

}  // namespace pc
