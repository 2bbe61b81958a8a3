// Lines on terminals: a pty driven from its slave end, a serial port (played
// by a pty slave, with the test on the master), and stdio in a child process.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>

#include "host/lines/line_kinds.h"
#include "tests/host/line_test_support.h"

namespace {

using linetest::DriveUntil;
using linetest::NowMs;
using linetest::PeerRead;
using linetest::PeerWrite;

std::string AllBytes() {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  return all;
}

TEST(LinePty, RoundTripDrivenFromTheSlave) {
  std::ostringstream notices;
  host::LineOptions opts;
  opts.notice = [&](const std::string& text) { notices << text << '\n'; };
  opts.answer_timeout_ms = 0;
  std::string error;
  auto line = host::OpenLine("pty", opts, error);
  ASSERT_TRUE(line) << error;
  const std::string slave_name = line->Where();
  EXPECT_NE(notices.str().find(slave_name), std::string::npos);
  EXPECT_FALSE(line->Signals().dcd);

  int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  ASSERT_TRUE(DriveUntil(
      *line, [&] { return line->Signals().dcd; }, 1000));
  // Raw both ways: nothing translated, nothing echoed.
  PeerWrite(slave, AllBytes());
  EXPECT_EQ(linetest::ReceiveBytes(*line, 256), AllBytes());
  linetest::Send(*line, AllBytes());
  EXPECT_EQ(PeerRead(line.get(), slave, 256), AllBytes());

  close(slave);
  int64_t closed = NowMs();
  while (line->Signals().dcd && NowMs() - closed < 1000) linetest::WaitOnce(*line, 1000);
  EXPECT_LT(NowMs() - closed, 100);
  EXPECT_FALSE(line->Signals().dcd);
  linetest::Send(*line, "to nobody");

  // The far end may come back.
  slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  EXPECT_TRUE(DriveUntil(
      *line, [&] { return line->Signals().dcd; }, 1000));
  linetest::Send(*line, "back");
  EXPECT_EQ(PeerRead(line.get(), slave, 4), "back");
  close(slave);
}

TEST(LinePty, OpenWaitsForTheFarEndUpToItsTimeout) {
  host::LineOptions opts;
  opts.answer_timeout_ms = 100;
  std::string error;
  EXPECT_EQ(host::OpenLine("pty", opts, error), nullptr);
  EXPECT_EQ(error.rfind("nobody opened /dev/pts/", 0), 0u) << error;
}

struct TestPty {
  int master = -1;
  std::string slave;
  TestPty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    grantpt(master);
    unlockpt(master);
    slave = ptsname(master);
  }
  ~TestPty() { close(master); }
};

TEST(LineTty, RawPortWithFormatFromTheUart) {
  TestPty pty;
  termios before{};
  int keep = open(pty.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // so the settings persist
  ASSERT_EQ(tcgetattr(pty.master, &before), 0);
  std::string error;
  auto line = host::OpenLine("tty:" + pty.slave, {}, error);
  ASSERT_TRUE(line) << error;
  // A port without modem lines counts as wired to a live modem.
  EXPECT_TRUE(line->Signals().dcd);
  EXPECT_TRUE(line->Signals().cts);

  PeerWrite(pty.master, AllBytes());
  EXPECT_EQ(linetest::ReceiveBytes(*line, 256), AllBytes());
  linetest::Send(*line, AllBytes());
  EXPECT_EQ(PeerRead(line.get(), pty.master, 256), AllBytes());

  // A pty keeps 8 data bits without parity whatever it is told (the table
  // below checks those); the rate it shows.
  line->SetFormat({2400, 8, pc::Parity::kOdd, 2});
  termios t{};
  ASSERT_EQ(tcgetattr(pty.master, &t), 0);
  EXPECT_EQ(cfgetospeed(&t), speed_t(B2400));
  EXPECT_TRUE(t.c_cflag & CLOCAL);
  // DTR down is the modem's business on a serial port; the line stays.
  line->SetControl(true, true);
  line->SetControl(false, false);
  EXPECT_TRUE(line->Signals().dcd);

  line.reset();
  termios after{};
  ASSERT_EQ(tcgetattr(pty.master, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  close(keep);
}

TEST(LineTty, FormatToTermios) {
  struct FormatCase {
    pc::LineFormat format;
    speed_t speed;
    tcflag_t cflag;
  };
  const FormatCase cases[] = {
      {{9600, 7, pc::Parity::kEven, 1}, B9600, CS7 | PARENB},
      {{2400, 8, pc::Parity::kOdd, 2}, B2400, CS8 | PARENB | PARODD | CSTOPB},
      {{115200 / 7, 5, pc::Parity::kMark, 1}, B19200, CS5 | PARENB | PARODD | CMSPAR},
      {{38400, 6, pc::Parity::kSpace, 1}, B38400, CS6 | PARENB | CMSPAR},
      {{115200, 8, pc::Parity::kNone, 1}, B115200, CS8},
      {{0, 8, pc::Parity::kNone, 1}, B1200, CS8},  // divisor 0: the rate stays
  };
  const tcflag_t format_bits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
  for (const FormatCase& c : cases) {
    SCOPED_TRACE(c.format.bps);
    termios t{};
    cfsetospeed(&t, B1200);
    t.c_cflag |= CS7 | PARENB | PARODD | CSTOPB | CLOCAL;
    host::SetTermiosFormat(t, c.format);
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & format_bits, c.cflag);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
  }
}

// The child's stdin and stdout are pipes; it echoes in upper case until the
// carrier drops, then exits 0 (2 if the carrier never dropped).
pid_t StartEchoChild(int& to_child, int& from_child) {
  int in[2], out[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[0]);
    close(in[1]);
    close(out[0]);
    close(out[1]);
    std::string error;
    auto line = host::OpenLine("stdio", {}, error);
    if (!line) _exit(3);
    int64_t until = NowMs() + 5000;
    while (NowMs() < until) {
      linetest::WaitOnce(*line, 20);
      uint8_t buf[64];
      size_t n = line->Receive(buf, sizeof buf);
      for (size_t i = 0; i < n; ++i) buf[i] = uint8_t(toupper(buf[i]));
      if (n) line->Transmit(buf, n);
      if (!line->Signals().dcd) {
        line.reset();
        _exit(0);
      }
    }
    _exit(2);
  }
  close(in[0]);
  close(out[1]);
  to_child = in[1];
  from_child = out[0];
  return pid;
}

int ExitOf(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(LineStdio, EchoesUntilTheCallerGoes) {
  enum class End { kEndOfInput, kHangupSignal, kOutputClosed };
  for (End end : {End::kEndOfInput, End::kHangupSignal, End::kOutputClosed}) {
    SCOPED_TRACE(int(end));
    int to_child = -1, from_child = -1;
    pid_t pid = StartEchoChild(to_child, from_child);
    PeerWrite(to_child, "abc\r");
    EXPECT_EQ(PeerRead(nullptr, from_child, 4), "ABC\r");
    switch (end) {
      case End::kEndOfInput:
        close(to_child);
        to_child = -1;
        break;
      case End::kHangupSignal: kill(pid, SIGHUP); break;
      case End::kOutputClosed:
        close(from_child);
        from_child = -1;
        PeerWrite(to_child, "x");  // its echo meets the closed pipe
        break;
    }
    EXPECT_EQ(ExitOf(pid), 0);
    if (to_child >= 0) close(to_child);
    if (from_child >= 0) close(from_child);
  }
}

}  // namespace
