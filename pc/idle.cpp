#include "pc/idle.h"

#include <algorithm>

#include "pc/machine.h"

namespace pc {

void Idle::Wait() {
  empty_polls_ = 0;
  ++waits_;
  // Sleep to the next point where something the program can see changes by
  // itself: the deadline its poll gave, else the next BIOS tick if it watches
  // ticks, otherwise the next second of the time of day. Input and output
  // room wake the wait earlier.
  const bool fine = fine_polls_ + (fine_time_ ? 1 : 0) >= 2;
  fine_polls_ = 0;
  int64_t now = m_.clock().NowUs();
  int64_t until;
  if (wake_us_ != kNoWake) {
    until = std::min(wake_us_, now + kLongestWakeUs);  // the program's own next deadline
  } else if (fine) {
    until = now + kTickUs;
  } else {
    DateTime t = m_.clock().LocalTime();
    until = now + (100 - t.hundredths) * 10000;
  }
  fine_time_ = false;
  wake_us_ = kNoWake;
  m_.WaitEvent(until);
}

}  // namespace pc
