// stdin/stdout as the caller, for a BBS that runs doors on pipes or from
// inetd: end of input, a closed output or SIGHUP is carrier loss.
#include "host/lines/line_kinds.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "host/lines/line_stream.h"
#include "host/stop_signals.h"

namespace host {

namespace {

// stdin and stdout are shared with the BBS that started us: their file
// status flags belong to it, and O_NONBLOCK set on them would still be set
// after a crash or SIGKILL and break the BBS's own reads and writes. So a
// pipe or a terminal is opened again through /proc as a description of our
// own, which may be non-blocking; where that is not possible, the shared
// descriptor is polled before each call and never changed.
class StdioLine : public StreamLine {
 public:
  StdioLine() : StreamLine("stdio") {}
  ~StdioLine() override {
    Finish();
    RestoreSignals();
  }

  bool Open(std::string& error) {
    struct stat in_st {
    }, out_st{};
    if (fstat(STDIN_FILENO, &in_st) != 0 || fstat(STDOUT_FILENO, &out_st) != 0) {
      error = "stdio: stdin or stdout is not open";
      return false;
    }
    if (!EventsOk()) {
      error = std::string("stdio: cannot watch stdin and stdout: ") + std::strerror(errno);
      return false;
    }
    in_ = Private(STDIN_FILENO, in_st, O_RDONLY);
    out_ = Private(STDOUT_FILENO, out_st, O_WRONLY);
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_tty_) == 0) {
      termios raw = saved_tty_;
      cfmakeraw(&raw);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
        tty_saved_ = true;
        crash_slot_ = RestoreTerminalOnCrash(STDIN_FILENO, saved_tty_);
      }
    }
    // A write to a pipe whose reader has gone must fail, not kill the door.
    if (out_.io != Io::kSocket) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      if (sigaction(SIGPIPE, &ignore, &saved_pipe_) == 0) pipe_saved_ = true;
    }
    // SIGHUP (the BBS or the terminal hung up) arrives as a readable fd.
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    if (sigprocmask(SIG_BLOCK, &hup, &saved_mask_) == 0) {
      mask_saved_ = true;
      sig_fd_ = signalfd(-1, &hup, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    Attach(in_.fd, in_.io, in_.own ? Owned::kYes : Owned::kNo, out_.fd, out_.io, out_.own ? Owned::kYes : Owned::kNo);
    Connect();
    return true;
  }

 protected:
  void AddInterest() override {
    if (sig_fd_ >= 0) events_.Want(sig_fd_, EPOLLIN);
  }
  void OnReady(int fd, uint32_t) override {
    if (fd == sig_fd_ && DrainSignals()) Lost();
  }
  void BeforeRelease() override {
    if (tty_saved_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty_);
    tty_saved_ = false;
    ForgetTerminal(crash_slot_);
    crash_slot_ = -1;
  }

 private:
  struct Side {
    int fd = -1;
    Io io = Io::kFile;
    bool own = false;  // a description of our own, closed with the line
  };

  static Side Private(int fd, const struct stat& st, int access) {
    Side s;
    s.fd = fd;
    if (S_ISSOCK(st.st_mode)) {
      s.io = Io::kSocket;  // recv/send take per-call flags
    } else if (S_ISREG(st.st_mode)) {
      s.io = Io::kFile;  // never blocks; reopening would lose the offset
    } else if (int n = 0; S_ISCHR(st.st_mode) && ioctl(fd, TIOCGPTN, &n) == 0) {
      s.io = Io::kPolled;  // a pty master: opening it again would make a new pty
    } else {
      std::string path = "/proc/self/fd/" + std::to_string(fd);
      int own = open(path.c_str(), access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      struct stat own_st {};
      if (own >= 0 && fstat(own, &own_st) == 0 && own_st.st_dev == st.st_dev && own_st.st_ino == st.st_ino &&
          own_st.st_rdev == st.st_rdev) {
        s.fd = own;
        s.io = Io::kFile;
        s.own = true;
      } else {
        if (own >= 0) close(own);
        s.io = Io::kPolled;
      }
    }
    return s;
  }

  // True when a SIGHUP was waiting.
  bool DrainSignals() {
    bool any = false;
    signalfd_siginfo info;
    while (read(sig_fd_, &info, sizeof info) == sizeof info) any = true;
    return any;
  }

  void RestoreSignals() {
    if (sig_fd_ >= 0) {
      events_.Want(sig_fd_, 0);
      // A SIGHUP taken here has done its work; unblocking must not deliver it late.
      DrainSignals();
      close(sig_fd_);
      sig_fd_ = -1;
    }
    if (mask_saved_) sigprocmask(SIG_SETMASK, &saved_mask_, nullptr);
    if (pipe_saved_) sigaction(SIGPIPE, &saved_pipe_, nullptr);
    mask_saved_ = pipe_saved_ = false;
  }

  Side in_, out_;
  termios saved_tty_{};
  bool tty_saved_ = false;
  int crash_slot_ = -1;
  struct sigaction saved_pipe_ {};
  bool pipe_saved_ = false;
  sigset_t saved_mask_{};
  bool mask_saved_ = false;
  int sig_fd_ = -1;
};

}  // namespace

std::unique_ptr<HostLine> OpenStdioLine(std::string_view, const LineOptions&, std::string& error) {
  auto line = std::make_unique<StdioLine>();
  if (!line->Open(error)) return nullptr;
  return line;
}

}  // namespace host
