// The host fds one line watches, gathered behind one epoll fd so the real
// clock's wait (one fd per Pollable) sees all of them; plus an event that
// ends the wait at once and an optional periodic tick for state that can only
// be sampled (a serial port's modem lines, a pty's far end).
#pragma once
#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class LineEvents {
 public:
  LineEvents();
  ~LineEvents();
  LineEvents(const LineEvents&) = delete;
  LineEvents& operator=(const LineEvents&) = delete;

  bool Ok() const { return epoll_fd_ >= 0 && wake_fd_ >= 0; }
  int Fd() const { return epoll_fd_; }

  // Watches `fd` for `events` (EPOLLIN, EPOLLOUT, EPOLLRDHUP; 0 = stop
  // watching, so a hung-up fd cannot keep waking the wait). epoll_ctl runs
  // only when the set changes. Returns false for an fd epoll cannot watch
  // (a regular file, /dev/null): such an fd is always ready.
  bool Want(int fd, uint32_t events);
  // Ends the next wait at once.
  void WakeNow();
  // A tick every `period_ms` (0 = none).
  void SetTick(int period_ms);

  struct Ready {
    int fd;
    uint32_t events;
  };
  // What is ready now, without waiting. The wake event and the tick are
  // consumed here; `ticked` tells whether the tick fired.
  size_t Harvest(Ready* out, size_t max, bool& ticked);

 private:
  struct Interest {
    int fd;
    uint32_t events;
  };
  int epoll_fd_ = -1;
  int wake_fd_ = -1;
  int tick_fd_ = -1;
  int tick_period_ms_ = 0;
  bool woken_ = false;
  std::vector<Interest> interest_;
};

}  // namespace host
