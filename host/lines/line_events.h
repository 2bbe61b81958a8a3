// The host fds one line watches, gathered behind one epoll fd so the real
// clock's wait (one fd per Pollable) sees all of them; plus an event that
// ends the wait at once and an optional periodic tick for state that can only
// be sampled (a serial port's modem lines, a pty's far end). The epoll fd and
// the event are made when first needed (a wait, an fd to watch, a tick): a
// run that never waits (a restore run) makes none of their system calls.
#pragma once
#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace host {

class LineEvents {
 public:
  LineEvents() = default;
  ~LineEvents();
  LineEvents(const LineEvents&) = delete;
  LineEvents& operator=(const LineEvents&) = delete;

  // Whether the epoll fd and the event could be made (makes them).
  bool Ok() const { return Open(); }
  int Fd() const {
    Open();
    return epoll_fd_;
  }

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
  // Makes the epoll fd and the event once; a wake asked for before is
  // passed on to the event. The result of Ok().
  bool Open() const;

  mutable bool opened_ = false;
  mutable int epoll_fd_ = -1;
  mutable int wake_fd_ = -1;
  int tick_fd_ = -1;
  int tick_period_ms_ = 0;
  mutable bool woken_ = false;
  std::vector<Interest> interest_;
};

}  // namespace host
