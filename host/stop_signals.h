// SIGTERM, SIGINT and SIGHUP for a running door: the BBS or the sysop stops
// the node. The signals arrive through a signalfd, so they wake the idle wait
// at once; at the next service point the program is stopped as a run-time
// stop is (the exit chain runs: capture file closed, line released, the
// console gives the terminal back), with exit code 128 + the signal.
#pragma once
#include <csignal>

#include "host/clock.h"
#include "pc/service.h"

namespace host {

class StopSignals : public pc::Serviced, public Pollable {
 public:
  // `hangup`: take SIGHUP as well (not when a stdio line owns it as carrier loss).
  explicit StopSignals(bool hangup);
  ~StopSignals() override;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  void Service(int64_t now_us) override;
  int PollFd() override { return fd_; }
  short PollEvents() override;

  // The signal that stopped the program, or 0.
  int Caught() const { return caught_; }

 private:
  int fd_ = -1;
  sigset_t set_{}, saved_{};
  int caught_ = 0;
};

}  // namespace host
