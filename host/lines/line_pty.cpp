// A new pseudo terminal: the far end is whatever opens its slave (a terminal
// program, a test). DCD while the slave is open.
#include "host/lines/line_kinds.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>

#include "host/lines/line_stream.h"

namespace host {

namespace {

// While nobody has the slave open, look for the far end this often.
constexpr int kPresenceSampleMs = 50;

class PtyLine : public StreamLine {
 public:
  PtyLine(int master, std::string slave) : StreamLine(std::move(slave)) {
    Attach(master, Io::kFile, master, Io::kFile, Owned::kYes);
    Sample(false);
  }
  ~PtyLine() override { Finish(); }

  // True while some process has the slave open: the master then reports no hang-up.
  bool FarEndOpen() {
    if (in_fd() < 0) return false;
    pollfd p{in_fd(), POLLIN, 0};
    poll(&p, 1, 0);
    return !(p.revents & POLLHUP);
  }

  // Waits for the far end; timeout_ms below 0 waits for ever. A readable
  // `stop_fd` ends the wait as a failure.
  bool AwaitFarEnd(int timeout_ms, int stop_fd) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!FarEndOpen()) {
      if (timeout_ms >= 0 && std::chrono::steady_clock::now() >= until) return false;
      // The master gives no event when the slave is opened; look again shortly.
      pollfd stop{stop_fd, POLLIN, 0};
      if (poll(&stop, stop_fd >= 0 ? 1 : 0, 10) > 0) return false;
    }
    Sample(false);
    return true;
  }

 protected:
  void Sample(bool) override {
    if (state() == State::kWaiting && FarEndOpen()) {
      Connect();
      events_.SetTick(0);
    } else if (state() == State::kWaiting) {
      events_.SetTick(kPresenceSampleMs);
    }
  }
  // The far end closed the slave; the line waits for it to open again.
  void Lost() override {
    if (state() != State::kConnected) return;
    Absent();
    events_.SetTick(kPresenceSampleMs);
  }
};

}  // namespace

std::unique_ptr<HostLine> OpenPtyLine(std::string_view, const LineOptions& opts, std::string& error) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  char name[128];
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    error = std::string("pty: cannot open a pseudo terminal: ") + std::strerror(errno);
    if (master >= 0) close(master);
    return nullptr;
  }
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  // Termios calls on the master set the slave: raw, so the far end gets the
  // door's bytes unchanged and nothing is echoed back.
  termios t{};
  if (tcgetattr(master, &t) == 0) {
    cfmakeraw(&t);
    tcsetattr(master, TCSANOW, &t);
  }
  winsize ws{};
  ws.ws_row = 25;
  ws.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &ws);
  // A master whose slave was never opened reports no hang-up; open and close
  // it once so that "nobody there" shows as POLLHUP until the far end comes.
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) close(slave);
  auto line = std::make_unique<PtyLine>(master, name);
  if (opts.notice) opts.notice("caller's line is the pseudo terminal " + std::string(name));
  if (opts.answer_timeout_ms != 0 && !line->AwaitFarEnd(opts.answer_timeout_ms, opts.stop_fd)) {
    error = std::string("nobody opened ") + name;
    if (opts.answer_timeout_ms > 0) error += " within " + std::to_string(opts.answer_timeout_ms) + " ms";
    return nullptr;
  }
  return line;
}

}  // namespace host
