#include "pc/machine_clock.h"

#include <algorithm>
#include <tuple>

namespace pc {

namespace {

constexpr int64_t kCentisPerDay = 8640000;

bool Before(const DateTime& a, const DateTime& b) {
  return std::tie(a.year, a.month, a.day, a.hour, a.minute, a.second, a.hundredths) <
         std::tie(b.year, b.month, b.day, b.hour, b.minute, b.second, b.hundredths);
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return month == 2 && leap ? 29 : kDays[(month - 1) % 12];
}

}  // namespace

DateTime AddCentis(const DateTime& t, int64_t centis) {
  DateTime r = t;
  int64_t c = ((int64_t(t.hour) * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths + centis;
  if (c >= kCentisPerDay) {
    c -= kCentisPerDay;
    r.day_of_week = (r.day_of_week + 1) % 7;
    if (++r.day > DaysInMonth(r.year, r.month)) {
      r.day = 1;
      if (++r.month > 12) {
        r.month = 1;
        ++r.year;
      }
    }
  }
  r.hour = int(c / 360000);
  r.minute = int(c / 6000 % 60);
  r.second = int(c / 100 % 60);
  r.hundredths = int(c % 100);
  return r;
}

bool MachineClock::AheadOfHost() {
  host_seen_us_ = host_.NowUs();
  if (host_seen_us_ < ahead_us_) return true;
  ahead_ = false;
  local_until_us_ = -1;
  return false;
}

DateTime MachineClock::Checked(DateTime t) {
  // A host clock set back goes back here too, but a reading of the host's
  // time of day at the machine's time is never before one at the host's own
  // time, to the hundredth; so the time of day holds still rather than go
  // back by the hundredth a moment between the two may round to.
  if (Before(t, last_) && !Before(AddCentis(t, 1), last_)) t = last_;
  last_ = t;
  return t;
}

DateTime MachineClock::LocalTime() {
  if (!StillAhead()) return Checked(host_.LocalTime());
  if (ahead_us_ >= local_until_us_) local_ = Checked(host_.LocalTimeAt(ahead_us_, local_until_us_));
  return local_;
}

void MachineClock::WaitUntil(int64_t deadline_us) {
  if (!ahead_) return host_.WaitUntil(deadline_us);
  if (deadline_us <= ahead_us_) return;
  host_.WaitUntil(deadline_us);
  AheadOfHost();
}

bool MachineClock::RunAhead(int64_t to_us, int64_t limit_us) {
  // The host's time last seen is a bound from below on the host's now, so
  // the lead it gives is one from above: within the limit, no look at the
  // host is needed.
  if (ahead_ && to_us - host_seen_us_ <= limit_us) {
    if (to_us > ahead_us_) {
      ahead_us_ = to_us;
      reads_ = 0;
    }
    return true;
  }
  const int64_t host = host_seen_us_ = host_.NowUs();
  if (to_us - host > limit_us) return false;
  if (ahead_ && host >= ahead_us_) {
    ahead_ = false;
    local_until_us_ = -1;
  }
  if (to_us > host && (!ahead_ || to_us > ahead_us_)) {
    ahead_ = true;
    ahead_us_ = to_us;
    reads_ = 0;
  }
  return true;
}

int64_t MachineClock::LeadUs() { return ahead_ ? std::max<int64_t>(0, ahead_us_ - host_.NowUs()) : 0; }

}  // namespace pc
