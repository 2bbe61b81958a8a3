#include "host/line_stdio.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/line_stream.h"

namespace host {

namespace {

class StdioLine : public StreamLine {
 public:
  StdioLine() : StreamLine("stdio", Telnet::kOff) {}
  ~StdioLine() override {
    Finish();
    RestoreSignals();
  }

  bool Open(std::string& error) {
    struct stat in_st{}, out_st{};
    if (fstat(STDIN_FILENO, &in_st) != 0 || fstat(STDOUT_FILENO, &out_st) != 0) {
      error = "stdio: stdin or stdout is not open";
      return false;
    }
    if (!EventsOk()) {
      error = std::string("stdio: cannot watch stdin and stdout: ") + std::strerror(errno);
      return false;
    }
    Io in_io = S_ISSOCK(in_st.st_mode) ? Io::kSocket : Io::kFile;
    Io out_io = S_ISSOCK(out_st.st_mode) ? Io::kSocket : Io::kFile;
    // Sockets are read and written with per-call flags; pipes and terminals
    // need O_NONBLOCK, given back when the line is done.
    if (in_io == Io::kFile) in_flags_ = SetNonBlocking(STDIN_FILENO);
    if (out_io == Io::kFile) out_flags_ = SetNonBlocking(STDOUT_FILENO);
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_tty_) == 0) {
      termios raw = saved_tty_;
      cfmakeraw(&raw);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) tty_saved_ = true;
    }
    // A write to a pipe whose reader has gone must fail, not kill the door.
    if (out_io == Io::kFile) {
      struct sigaction ignore{};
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
    Attach(STDIN_FILENO, in_io, STDOUT_FILENO, out_io, Owned::kNo);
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
    if (in_flags_ >= 0) fcntl(STDIN_FILENO, F_SETFL, in_flags_);
    if (out_flags_ >= 0) fcntl(STDOUT_FILENO, F_SETFL, out_flags_);
    in_flags_ = out_flags_ = -1;
  }

 private:
  static int SetNonBlocking(int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return flags;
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

  int in_flags_ = -1;
  int out_flags_ = -1;
  termios saved_tty_{};
  bool tty_saved_ = false;
  struct sigaction saved_pipe_{};
  bool pipe_saved_ = false;
  sigset_t saved_mask_{};
  bool mask_saved_ = false;
  int sig_fd_ = -1;
};

}  // namespace

std::unique_ptr<HostLine> OpenStdioLine(std::string& error) {
  auto line = std::make_unique<StdioLine>();
  if (!line->Open(error)) return nullptr;
  return line;
}

}  // namespace host
