/*
 * Keeps virtual time as microseconds since the start; WaitUntil and Advance move it and then run
 * the scripted events that have come due. Calendar time is not stored but worked out on demand, by
 * adding the elapsed hundredths to the start's time of day and the whole days to its date.
 */
#include "tests/rig/sim_clock.h"

#include <algorithm>

namespace rig {

namespace {
int DayOfWeek(int64_t days_since_1980) { return int((days_since_1980 + 2) % 7); }  // 1980-01-01 was a Tuesday
}  // namespace

int64_t DaysFromCivil(int y, int m, int d) {
  // The year is counted from March, which puts the leap day last: February 2026 belongs to year
  // 2025.
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 leads to 1970-01-01, and 3652 more days (ten years, two of them leap) to 1980-01-01.
  return era * 146097 + doe - 719468 - 3652;  // relative to 1980-01-01
}

void CivilFromDays(int64_t days, int& y, int& m, int& d) {
  int64_t z = days + 3652 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  d = int(doy - (153 * mp + 2) / 5 + 1);
  m = int(mp < 10 ? mp + 3 : mp - 9);
  y = int(yoe + era * 400 + (m <= 2));
}

SimClock::SimClock(pc::DateTime start)
    : start_(start), start_centis_(((start.hour * 60 + start.minute) * 60 + start.second) * 100 + start.hundredths) {}

pc::DateTime SimClock::LocalTime() {
  int64_t next_us;
  return LocalTimeAt(now_us_, next_us);
}

pc::DateTime SimClock::LocalTimeAt(int64_t us, int64_t& next_us) {
  next_us = (us / 10000 + 1) * 10000;
  int64_t centis = start_centis_ + us / 10000;
  // A run past midnight carries into the date: 23:59:59.99 is 8639999, and one hundredth more
  // makes 8640000, one day and 0.
  int64_t days = DaysFromCivil(start_.year, start_.month, start_.day) + centis / 8640000;
  centis %= 8640000;
  pc::DateTime d;
  CivilFromDays(days, d.year, d.month, d.day);
  d.day_of_week = DayOfWeek(days);
  d.hour = int(centis / 360000);
  d.minute = int(centis / 6000 % 60);
  d.second = int(centis / 100 % 60);
  d.hundredths = int(centis % 100);
  return d;
}

void SimClock::RunDue() {
  while (!events_.empty() && events_.begin()->first <= now_us_) {
    // Taken out of the map before the call, since `f` may itself add events.
    auto f = std::move(events_.begin()->second);
    events_.erase(events_.begin());
    f();
  }
}

void SimClock::WaitUntil(int64_t deadline_us) {
  ++waits_;
  if (input_waiting_ && input_waiting_()) return;
  int64_t target = deadline_us;
  if (!events_.empty()) target = std::min(target, events_.begin()->first);
  if (target > now_us_) now_us_ = target;
  if (now_us_ > limit_us_) throw SimTimeLimit("simulated run passed its time limit");
  RunDue();
}

void SimClock::Advance(int64_t us) {
  now_us_ += us;
  RunDue();
}

}  // namespace rig
