// The idle governor. Door code busy-polls (key tests, port status); every
// poll that found nothing new is a hint. After a few hints in a row the
// machine waits on the host for the next event or clock deadline instead of
// spinning. Real I/O resets the count.
#pragma once
#include <cstdint>
#include <limits>

namespace pc {

class Machine;

class Idle {
 public:
  explicit Idle(Machine& m) : m_(m) {}
  void Hint() {
    if (fine_time_) ++fine_polls_;
    fine_time_ = false;
    if (++empty_polls_ >= kThreshold) Wait();
  }
  void Activity() {
    empty_polls_ = fine_polls_ = 0;
    wake_us_ = kNoWake;
  }
  // The program's poll says when, at the latest, it must look again (the
  // monotonic time of its next deadline): the next wait sleeps to that
  // moment, whatever clocks the poll read, but for kLongestWakeUs at most,
  // so a deadline left behind by a poll the program has left holds up no
  // other wait for long (a refresh every 19 ticks still wakes once). Until
  // that wait or the next activity, the earliest deadline said counts.
  void WakeBy(int64_t deadline_us) {
    if (deadline_us < wake_us_) wake_us_ = deadline_us;
  }
  // The program reads the tick count or the hundredths. A program waiting
  // for the count to change reads it in poll after poll, and is woken every
  // tick; one that looked at it once in its spin (a once-a-second check)
  // sleeps to the next second as if it had not.
  void NoteFineTime() { fine_time_ = true; }
  uint64_t Waits() const { return waits_; }

  static constexpr int kThreshold = 4;
  static constexpr int64_t kTickUs = 54925;  // one tick at 18.2 Hz
  static constexpr int64_t kLongestWakeUs = 1000000 + kTickUs;

 private:
  void Wait();
  Machine& m_;
  int empty_polls_ = 0;
  int fine_polls_ = 0;  // polls of this spin that read the fine time
  bool fine_time_ = false;
  static constexpr int64_t kNoWake = std::numeric_limits<int64_t>::max();
  int64_t wake_us_ = kNoWake;  // the earliest deadline said since the last wait
  uint64_t waits_ = 0;
};

}  // namespace pc
