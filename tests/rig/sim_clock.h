// The rig's clock: simulated time (a set start, virtual time that jumps to
// the next deadline or scripted event), so tests of timeouts take no time.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>

#include "pc/clock.h"

namespace rig {

// Thrown when a simulated run passes its time limit: a test that waits for
// something that never comes fails instead of spinning through virtual years.
struct SimTimeLimit : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class SimClock : public pc::Clock {
 public:
  explicit SimClock(pc::DateTime start = {2026, 12, 22, 2, 10, 0, 0, 0});
  int64_t NowUs() override { return now_us_; }
  pc::DateTime LocalTime() override;
  pc::DateTime LocalTimeAt(int64_t us, int64_t& next_us) override;
  // Jumps to the deadline or to the next scripted event, whichever is first,
  // and runs the events that are due.
  void WaitUntil(int64_t deadline_us) override;

  // Runs `f` when virtual time reaches `at_us` (at the next wait).
  void At(int64_t at_us, std::function<void()> f) { events_.emplace(at_us, std::move(f)); }
  // Says whether input is waiting on the host for the machine to take, as a
  // readable descriptor would end the real clock's wait: while it is, a
  // wait does not move the time on.
  void SetInputWaiting(std::function<bool()> f) { input_waiting_ = std::move(f); }
  void Advance(int64_t us);
  uint64_t Waits() const { return waits_; }

 private:
  void RunDue();
  pc::DateTime start_;
  int64_t start_centis_;  // time of day of the start, in hundredths
  int64_t now_us_ = 0;
  int64_t limit_us_ = int64_t(24) * 3600 * 1000000;
  uint64_t waits_ = 0;
  std::multimap<int64_t, std::function<void()>> events_;
  std::function<bool()> input_waiting_;
};

// Days since 1980-01-01 and back, for the simulated calendar.
int64_t DaysFromCivil(int y, int m, int d);
void CivilFromDays(int64_t days, int& y, int& m, int& d);

}  // namespace rig
