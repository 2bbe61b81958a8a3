// Whole-process check of the idle governor: a program busy-polls the BIOS
// keyboard on the real clock for a while, then a key arrives through a pipe.
// Prints the CPU time the polling thread used and how long the key took to
// be seen.
//   idle_probe [seconds]      (default 30)
#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "host/clock.h"
#include "pc/console_device.h"
#include "pc/keyboard.h"
#include "pc/machine.h"

namespace {

// Keys from a pipe: each byte is one keystroke.
class PipeKeys : public pc::ConsoleDevice, public host::Pollable {
 public:
  explicit PipeKeys(int fd) : fd_(fd) {}
  void Pump(pc::Keyboard& kb) override {
    if (!readable_) return;
    readable_ = false;
    unsigned char c;
    while (!kb.Full() && read(fd_, &c, 1) == 1) kb.Store(c);
  }
  void Present(pc::Video&) override {}
  int PollFd() override { return fd_; }
  short PollEvents() override {
    // Whether the fd is readable is learnt without blocking; the clock's wait
    // then sleeps on it.
    pollfd p{fd_, POLLIN, 0};
    readable_ = poll(&p, 1, 0) > 0;
    return POLLIN;
  }

 private:
  int fd_;
  bool readable_ = false;
};

uint64_t ThreadCpuNs() {
  std::ifstream in("/proc/self/task/" + std::to_string(syscall(SYS_gettid)) + "/schedstat");
  uint64_t ns = 0;
  in >> ns;
  return ns;
}

int64_t MonoNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  host::RealClock clock;
  PipeKeys keys(fds[0]);
  clock.Watch(&keys);
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  cfg.console = &keys;
  pc::Machine m(cfg);

  int64_t sent_ns = 0;
  std::thread typist([&] {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    sent_ns = MonoNs();
    if (write(fds[1], "k", 1) != 1) std::abort();
  });

  uint64_t cpu_start = ThreadCpuNs();
  int64_t wall_start = MonoNs();
  uint64_t polls = 0;
  int64_t seen_ns = 0;
  m.Run([&] {
    for (;;) {
      pc::Regs r;
      r.set_ah(0x01);
      m.Intr(0x16, r);
      ++polls;
      if (!r.zf()) {
        seen_ns = MonoNs();
        return;
      }
    }
  });
  uint64_t cpu_ns = ThreadCpuNs() - cpu_start;
  double wall_s = double(MonoNs() - wall_start) / 1e9;
  typist.join();
  double share = 100.0 * double(cpu_ns) / (wall_s * 1e9);
  double latency_ms = double(seen_ns - sent_ns) / 1e6;
  std::printf("polled %.1f s: %llu polls, %llu host waits, cpu %.3f ms = %.4f%% of a core; key seen after %.3f ms\n",
              wall_s, static_cast<unsigned long long>(polls), static_cast<unsigned long long>(m.idle().Waits()),
              double(cpu_ns) / 1e6, share, latency_ms);
  return 0;
}
