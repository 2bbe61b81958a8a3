// The real clock of the model: local time, monotonic ticks, and waits in
// poll() on the host's lines and console. (The tests' simulated clock is in
// tests/rig/sim_clock.h.)
#pragma once
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

#include "pc/clock.h"

namespace host {

// Something the real clock's wait watches: a file descriptor and the poll
// events it wants now (0 = nothing at the moment).
class Pollable {
 public:
  virtual ~Pollable() = default;
  virtual int PollFd() = 0;
  virtual short PollEvents() = 0;
  // What the wait found on the descriptor (0: nothing), after each wait
  // that watched it; not called when the wait itself failed.
  virtual void Polled(short /*revents*/) {}
};

class RealClock : public pc::Clock {
 public:
  RealClock();
  int64_t NowUs() override;
  pc::DateTime LocalTime() override;
  pc::DateTime LocalTimeAt(int64_t us, int64_t& next_us) override;
  void WaitUntil(int64_t deadline_us) override;

  void Watch(Pollable* p) { watched_.push_back(p); }
  void Unwatch(Pollable* p);

 private:
  pc::DateTime LocalAt(const timespec& ts);
  std::chrono::steady_clock::time_point start_;
  time_t local_sec_ = -1;  // the moment local_tm_ was worked out for
  tm local_tm_{};
  std::vector<Pollable*> watched_;
  std::vector<pollfd> fds_;
  std::vector<Pollable*> polled_;  // the Pollable of each entry of fds_
};

}  // namespace host
