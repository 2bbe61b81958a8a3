#include "host/stop_signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "pc/runner.h"

namespace host {

StopSignals::StopSignals(bool hangup) {
  sigemptyset(&set_);
  sigaddset(&set_, SIGTERM);
  sigaddset(&set_, SIGINT);
  if (hangup) sigaddset(&set_, SIGHUP);
  sigprocmask(SIG_BLOCK, &set_, &saved_);
  fd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
}

StopSignals::~StopSignals() {
  if (fd_ >= 0) {
    // The program has ended (by a signal or on its own); a signal still
    // pending must not kill the process once unblocked, before the lines
    // have sent their last output and the terminal is given back.
    signalfd_siginfo info;
    while (read(fd_, &info, sizeof info) == ssize_t(sizeof info)) {
    }
    close(fd_);
  }
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

short StopSignals::PollEvents() { return fd_ >= 0 && !caught_ ? POLLIN : 0; }

void StopSignals::Service(int64_t) {
  if (fd_ < 0 || caught_) return;
  signalfd_siginfo info{};
  if (read(fd_, &info, sizeof info) != ssize_t(sizeof info)) return;
  // Once only: the exit chain that runs next must not be stopped in turn.
  caught_ = int(info.ssi_signo);
  pc::Halt(128 + caught_);
}

}  // namespace host
