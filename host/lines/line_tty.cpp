// A real serial port through termios: raw mode, rate and format from the
// UART's divisor and LCR, DTR/RTS to the port, DCD/CTS/DSR/RI from it.
#include "host/lines/line_kinds.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/lines/line_stream.h"

namespace host {

namespace {

// Modem lines change without any fd becoming ready; look at them this often
// while the door waits.
constexpr int kModemSampleMs = 50;

struct Rate {
  uint32_t bps;
  speed_t code;
};
constexpr std::array<Rate, 17> kRates = {{{50, B50},
                                          {75, B75},
                                          {110, B110},
                                          {134, B134},
                                          {150, B150},
                                          {200, B200},
                                          {300, B300},
                                          {600, B600},
                                          {1200, B1200},
                                          {1800, B1800},
                                          {2400, B2400},
                                          {4800, B4800},
                                          {9600, B9600},
                                          {19200, B19200},
                                          {38400, B38400},
                                          {57600, B57600},
                                          {115200, B115200}}};

// The standard rate nearest to what the divisor gives (115200 / 7 is no rate
// termios knows).
speed_t NearestRate(uint32_t bps) {
  const Rate* best = &kRates[0];
  for (const Rate& r : kRates) {
    if (std::labs(long(r.bps) - long(bps)) < std::labs(long(best->bps) - long(bps))) best = &r;
  }
  return best->code;
}

class TtyLine : public StreamLine {
 public:
  TtyLine(int fd, std::string path, const termios& saved) : StreamLine(std::move(path)), saved_(saved) {
    Attach(fd, Io::kFile, fd, Io::kFile, Owned::kYes);
    Connect();
    events_.SetTick(kModemSampleMs);
    ReadModemLines();
  }
  ~TtyLine() override { Finish(); }

  pc::ModemSignals Signals() override {
    MaybePump();
    if (state() != State::kConnected) {
      pc::ModemSignals gone;
      gone.cts = gone.dsr = true;
      return gone;
    }
    pc::ModemSignals s = modem_;
    if (!s.dcd) {
      s.cts = s.dsr = true;  // nobody there: a send must not wait
    } else if (QueuedOut() >= kOutCap) {
      s.cts = false;
    }
    return s;
  }

  void SetFormat(const pc::LineFormat& f) override {
    termios t{};
    if (in_fd() < 0 || tcgetattr(in_fd(), &t) != 0) return;
    SetTermiosFormat(t, f);
    tcsetattr(in_fd(), TCSANOW, &t);
  }

 protected:
  void Sample(bool) override { ReadModemLines(); }
  void Control(bool dtr, bool rts) override {
    if (in_fd() < 0) return;
    int raise = 0, lower = 0;
    if (!have_control_ || dtr != dtr_out_) (dtr ? raise : lower) |= TIOCM_DTR;
    if (!have_control_ || rts != rts_out_) (rts ? raise : lower) |= TIOCM_RTS;
    if (raise) ioctl(in_fd(), TIOCMBIS, &raise);
    if (lower) ioctl(in_fd(), TIOCMBIC, &lower);
    dtr_out_ = dtr;
    rts_out_ = rts;
    have_control_ = true;
  }
  // Dropping DTR is the hang-up: the modem ends the call and DCD follows.
  void HangUp() override {}
  void BeforeRelease() override { tcsetattr(in_fd(), TCSANOW, &saved_); }

 private:
  void ReadModemLines() {
    int bits = 0;
    if (in_fd() < 0) return;
    if (ioctl(in_fd(), TIOCMGET, &bits) != 0) {
      // No modem lines (a pty, some adapters): as if wired to a live modem.
      modem_.dcd = modem_.cts = modem_.dsr = true;
      modem_.ri = false;
      return;
    }
    modem_.dcd = bits & TIOCM_CAR;
    modem_.cts = bits & TIOCM_CTS;
    modem_.dsr = bits & TIOCM_DSR;
    modem_.ri = bits & TIOCM_RNG;
  }

  termios saved_;
  pc::ModemSignals modem_;
  bool have_control_ = false;
  bool dtr_out_ = false;
  bool rts_out_ = false;
};

}  // namespace

void SetTermiosFormat(termios& t, const pc::LineFormat& f) {
  if (f.bps != 0) {
    speed_t code = NearestRate(f.bps);
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
  }
  t.c_cflag &= ~tcflag_t(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR);
  switch (f.data_bits) {
    case 5: t.c_cflag |= CS5; break;
    case 6: t.c_cflag |= CS6; break;
    case 7: t.c_cflag |= CS7; break;
    default: t.c_cflag |= CS8; break;
  }
  if (f.stop_bits == 2) t.c_cflag |= CSTOPB;
  switch (f.parity) {
    case pc::Parity::kNone: break;
    case pc::Parity::kOdd: t.c_cflag |= PARENB | PARODD; break;
    case pc::Parity::kEven: t.c_cflag |= PARENB; break;
    case pc::Parity::kMark: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case pc::Parity::kSpace: t.c_cflag |= PARENB | CMSPAR; break;
  }
}

std::string TtyPathError(std::string_view path) {
  return path.empty() ? "tty: give the serial port, e.g. tty:/dev/ttyS0" : "";
}

std::unique_ptr<HostLine> OpenTtyLine(std::string_view path_view, const LineOptions&, std::string& error) {
  if (error = TtyPathError(path_view); !error.empty()) return nullptr;
  std::string path(path_view);
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "tty:" + path + ": " + std::strerror(errno);
    return nullptr;
  }
  termios saved{};
  if (!isatty(fd) || tcgetattr(fd, &saved) != 0) {
    close(fd);
    error = "tty:" + path + ": not a terminal device";
    return nullptr;
  }
  termios raw = saved;
  cfmakeraw(&raw);
  // The door watches DCD itself; the port must not hang up or flow-control on its own.
  raw.c_cflag |= CLOCAL | CREAD;
  raw.c_cflag &= ~tcflag_t(CRTSCTS | HUPCL);
  raw.c_iflag &= ~tcflag_t(IXON | IXOFF | IXANY);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    close(fd);
    error = "tty:" + path + ": cannot set raw mode: " + std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<TtyLine>(fd, path, saved);
}

}  // namespace host
