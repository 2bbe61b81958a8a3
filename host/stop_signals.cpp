#include "host/stop_signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "pc/runner.h"

namespace host {

namespace {

// How long a busy door may run before a stop signal that came is seen.
constexpr int64_t kLookIntervalUs = 1000;

sigset_t StopSet(bool hangup) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (hangup) sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void BlockStopSignals() {
  sigset_t set = StopSet(true);
  sigprocmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::StopSignals(bool hangup) {
  set_ = StopSet(hangup);
  sigprocmask(SIG_BLOCK, &set_, &saved_);
}

StopSignals::~StopSignals() {
  // The program has ended (by a signal or on its own); a signal still
  // pending must not kill the process once unblocked, before the lines have
  // sent their last output and the terminal is given back.
  while (TakePending()) {
  }
  if (fd_ >= 0) close(fd_);
  // Under BlockStopSignals the saved mask keeps them blocked: a signal from
  // now on stays pending until the process has exited.
  sigprocmask(SIG_SETMASK, &saved_, nullptr);
}

int StopSignals::PollFd() {
  if (!made_) {
    made_ = true;
    fd_ = signalfd(-1, &set_, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  return fd_;
}

short StopSignals::PollEvents() {
  look_ = true;  // the wait this is asked for may end with a signal
  return PollFd() >= 0 && !caught_ ? POLLIN : 0;
}

int StopSignals::TakePending() {
  if (made_) {
    signalfd_siginfo info{};
    if (fd_ < 0 || read(fd_, &info, sizeof info) != ssize_t(sizeof info)) return 0;
    return int(info.ssi_signo);
  }
  // No wait has needed the signalfd yet: the pending set is asked directly.
  const timespec now{};
  const int sig = sigtimedwait(&set_, nullptr, &now);
  return sig > 0 ? sig : 0;
}

int StopSignals::Take() {
  if (caught_) return 0;
  // Once only: the exit chain that runs next must not be stopped in turn.
  caught_ = TakePending();
  return caught_;
}

void StopSignals::Polled(short revents) {
  look_ = revents != 0;
  waited_ = true;
}

void StopSignals::Service(int64_t /*now_us*/) {
  // The host's time, not the machine's, which runs ahead of it while a
  // paced line sends: a look at most once a millisecond of real time.
  const int64_t now_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count();
  if (waited_) {
    waited_ = false;
    // A wait that found nothing was a look of its own.
    if (!look_) last_look_us_ = now_us;
  }
  if (!look_ && now_us - last_look_us_ < kLookIntervalUs) return;
  look_ = false;
  last_look_us_ = now_us;
  if (int sig = Take()) pc::Halt(128 + sig);
}

// ---- terminals put back on a crash -----------------------------------------

namespace {

struct CrashSlot {
  std::atomic<bool> used{false};
  int fd = -1;
  termios saved{};
  char reset[64] = {};
  size_t reset_len = 0;
};

constexpr int kSlots = 4;
CrashSlot g_slots[kSlots];
std::atomic<bool> g_handlers{false};
// Every signal whose default action ends the process, but the stop signals
// (blocked: they stop the door) and those the launcher ignores (SIGPIPE,
// SIGXFSZ): the crashes, a sysop's SIGQUIT, a CPU-time limit, a bad system
// call, a trap, and the ones a stray kill or timer sends (SIGUSR1, SIGUSR2,
// SIGALRM, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGIO, SIGPWR and the real-time
// signals).
constexpr int kFatal[] = {SIGSEGV, SIGABRT, SIGBUS,  SIGFPE,    SIGILL,  SIGQUIT,   SIGXCPU, SIGSYS, SIGTRAP,
                          SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGSTKFLT, SIGIO,   SIGPWR};
// A stack of its own, so a stack overflow's SIGSEGV can still be handled.
alignas(16) char g_alt_stack[64 * 1024];

// Only async-signal-safe calls: write and tcsetattr.
void OnFatalSignal(int sig) {
  int saved_errno = errno;
  for (CrashSlot& s : g_slots) {
    if (!s.used.load(std::memory_order_acquire)) continue;
    for (size_t done = 0; done < s.reset_len;) {
      ssize_t n = write(s.fd, s.reset + done, s.reset_len - done);
      if (n <= 0) break;
      done += size_t(n);
    }
    tcsetattr(s.fd, TCSANOW, &s.saved);
  }
  errno = saved_errno;
  // The handler was reset to the default on entry: the process now dies of
  // the signal as it would have (core dump and all).
  raise(sig);
}

void InstallFatalHandlers() {
  if (g_handlers.exchange(true)) return;
  stack_t alt{};
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  bool on_alt = sigaltstack(&alt, nullptr) == 0;
  struct sigaction sa {};
  sa.sa_handler = OnFatalSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESETHAND | SA_NODEFER | (on_alt ? SA_ONSTACK : 0);
  auto install = [&sa](int sig) {
    // One the BBS started us with ignored ends nothing: it stays ignored.
    struct sigaction old {};
    if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN) sigaction(sig, &old, nullptr);
  };
  for (int sig : kFatal) install(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) install(sig);
}

}  // namespace

int RestoreTerminalOnCrash(int fd, const termios& saved, std::string_view reset_bytes) {
  InstallFatalHandlers();
  for (int i = 0; i < kSlots; ++i) {
    CrashSlot& s = g_slots[i];
    if (s.used.load(std::memory_order_acquire)) continue;
    s.fd = fd;
    s.saved = saved;
    s.reset_len = std::min(reset_bytes.size(), sizeof s.reset);
    if (s.reset_len > 0) std::memcpy(s.reset, reset_bytes.data(), s.reset_len);
    s.used.store(true, std::memory_order_release);
    return i;
  }
  return -1;
}

void ForgetTerminal(int slot) {
  if (slot >= 0 && slot < kSlots) g_slots[slot].used.store(false, std::memory_order_release);
}

}  // namespace host
