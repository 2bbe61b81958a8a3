#include "host/clock.h"

#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace host {

RealClock::RealClock() : start_(std::chrono::steady_clock::now()) {}

int64_t RealClock::NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start_).count();
}

pc::DateTime RealClock::LocalTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return LocalAt(ts);
}

pc::DateTime RealClock::LocalTimeAt(int64_t us, int64_t& next_us) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t ahead_ns = std::max<int64_t>(0, us - NowUs()) * 1000 + ts.tv_nsec;
  ts.tv_sec += time_t(ahead_ns / 1000000000);
  ts.tv_nsec = long(ahead_ns % 1000000000);
  next_us = us + (10000000 - ts.tv_nsec % 10000000 + 999) / 1000;
  return LocalAt(ts);
}

pc::DateTime RealClock::LocalAt(const timespec& ts) {
  // A door reads the time in poll after poll (the BIOS tick count follows
  // it): the calendar is worked out once a minute. Within the minute only the
  // seconds move; an offset from UTC in whole minutes changes only at a
  // minute's start.
  const time_t minute_start = local_sec_ - local_tm_.tm_sec;
  if (local_sec_ < 0 || ts.tv_sec < minute_start || ts.tv_sec >= minute_start + 60 || local_tm_.tm_gmtoff % 60 != 0) {
    localtime_r(&ts.tv_sec, &local_tm_);
    local_sec_ = ts.tv_sec;
  }
  tm t = local_tm_;
  t.tm_sec += int(ts.tv_sec - local_sec_);
  pc::DateTime d;
  d.year = t.tm_year + 1900;
  d.month = t.tm_mon + 1;
  d.day = t.tm_mday;
  d.day_of_week = t.tm_wday;
  d.hour = t.tm_hour;
  d.minute = t.tm_min;
  d.second = t.tm_sec;
  d.hundredths = int(ts.tv_nsec / 10000000);
  return d;
}

void RealClock::Unwatch(Pollable* p) {
  watched_.erase(std::remove(watched_.begin(), watched_.end(), p), watched_.end());
}

namespace {
constexpr int kLongWaitMs = 50;
}  // namespace

void RealClock::WaitUntil(int64_t deadline_us) {
  int64_t now = NowUs();
  if (deadline_us <= now) return;
  int64_t wait_us = deadline_us - now;
  // Round up to whole milliseconds so a short wait does not become a spin.
  int timeout_ms = int(std::min<int64_t>((wait_us + 999) / 1000, 60000));
  fds_.clear();
  polled_.clear();
  for (Pollable* p : watched_) {
    short ev = p->PollEvents();
    if (!ev) continue;
    fds_.push_back({p->PollFd(), ev, 0});
    polled_.push_back(p);
  }
  // The first long wait (the caller's, not a start-up delay) comes after the
  // start-up: the heap it freed goes back to the kernel once, so a waiting
  // node keeps only the heap pages it still uses.
  static bool start_up_freed = false;
  if (!start_up_freed && timeout_ms >= kLongWaitMs) {
    start_up_freed = true;
    malloc_trim(0);
  }
  // EINTR (SIGHUP, SIGWINCH) simply ends the wait early.
  if (poll(fds_.data(), fds_.size(), timeout_ms) < 0) return;
  for (size_t i = 0; i < fds_.size(); ++i) polled_[i]->Polled(fds_[i].revents);
}

}  // namespace host
