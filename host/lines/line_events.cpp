/*
 * Puts a line's host fds behind one epoll fd, next to an eventfd for wakes and a timerfd for
 * ticks. Want keeps the kernel's set in step with interest_, and WakeNow and SetTick make that
 * same epoll fd readable. Harvest then drains the wake and the tick itself and hands only the
 * watched fds to the caller. The flag woken_ is shared by WakeNow, Open and Harvest, and carries a
 * wake asked for before the eventfd exists.
 */
#include "host/lines/line_events.h"

#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace host {

namespace {
constexpr size_t kMaxReady = 8;
}  // namespace

// opened_ is set before the fds are made, so a failed attempt is not repeated; later calls just
// report it.
bool LineEvents::Open() const {
  if (!opened_) {
    opened_ = true;
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    wake_fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (epoll_fd_ >= 0 && wake_fd_ >= 0) {
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = wake_fd_;
      epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &ev);
    }
    uint64_t one = 1;
    if (woken_ && write(wake_fd_, &one, sizeof one) != sizeof one) woken_ = false;
  }
  return epoll_fd_ >= 0 && wake_fd_ >= 0;
}

// Closes only the fds made here; the watched ones stay with their owner.
LineEvents::~LineEvents() {
  if (tick_fd_ >= 0) close(tick_fd_);
  if (wake_fd_ >= 0) close(wake_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

bool LineEvents::Want(int fd, uint32_t events) {
  auto it = std::find_if(interest_.begin(), interest_.end(), [fd](const Interest& i) { return i.fd == fd; });
  if (it != interest_.end() && it->events == events) return true;
  // Stopping a watch needs no Open: an entry in interest_ means the epoll fd was already there.
  if (events != 0) Open();
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  if (events == 0) {
    if (it != interest_.end()) {
      epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
      interest_.erase(it);
    }
    return true;
  }
  int op = it == interest_.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
  if (epoll_ctl(epoll_fd_, op, fd, &ev) != 0) {
    if (errno == EPERM) return false;  // regular file or the like: always ready
    if (op == EPOLL_CTL_MOD && errno == ENOENT) {
      // The fd was closed and reused behind our back: register it afresh.
      if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) return errno != EPERM;
    } else {
      return true;
    }
  }
  if (it == interest_.end()) {
    interest_.push_back({fd, events});
  } else {
    it->events = events;
  }
  return true;
}

void LineEvents::WakeNow() {
  // Wakes between two harvests collapse into one write.
  if (woken_) return;
  if (!opened_) {
    woken_ = true;  // the event gets it when it is made
    return;
  }
  uint64_t one = 1;
  if (write(wake_fd_, &one, sizeof one) == sizeof one) woken_ = true;
}

void LineEvents::SetTick(int period_ms) {
  if (period_ms == tick_period_ms_) return;
  tick_period_ms_ = period_ms;
  if (tick_fd_ < 0) {
    if (period_ms == 0) return;
    Open();
    tick_fd_ = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (tick_fd_ < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = tick_fd_;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, tick_fd_, &ev);
  }
  itimerspec period{};
  // 1500 ms becomes 1 s and 500000000 ns. A period of 0 leaves it_value zero, which disarms the
  // timer but keeps its fd for a later period.
  period.it_interval.tv_sec = period_ms / 1000;
  period.it_interval.tv_nsec = long(period_ms % 1000) * 1000000;
  period.it_value = period.it_interval;
  timerfd_settime(tick_fd_, 0, &period, nullptr);
}

size_t LineEvents::Harvest(Ready* out, size_t max, bool& ticked) {
  ticked = false;
  if (!opened_) {
    // Nothing watched yet: only a wake asked for can be there.
    woken_ = false;
    return 0;
  }
  epoll_event evs[kMaxReady];
  int n;
  do {
    n = epoll_wait(epoll_fd_, evs, int(kMaxReady), 0);
  } while (n < 0 && errno == EINTR);
  size_t count = 0;
  for (int i = 0; i < n; ++i) {
    int fd = evs[i].data.fd;
    uint64_t value;
    if (fd == wake_fd_) {
      if (read(wake_fd_, &value, sizeof value) < 0) {
        // Nothing to clear: another harvest got it first.
      }
      woken_ = false;
    } else if (fd == tick_fd_) {
      // Several expirations since the last harvest count as one tick.
      if (read(tick_fd_, &value, sizeof value) == sizeof value) ticked = true;
    } else if (count < max) {
      // The watch is level-triggered, so an fd that finds no room in `out` shows up again at a
      // later harvest while it stays ready.
      out[count++] = {fd, evs[i].events};
    }
  }
  return count;
}

}  // namespace host
