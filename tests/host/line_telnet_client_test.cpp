// A real telnet client (netkit telnet in 8-bit mode, on a pty the test plays
// as the caller's keyboard and screen) calls a listen: line that sits behind
// COM1's UART on a machine with the real clock. The door side is polling code
// on the UART's registers, as the kits write it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sstream>

#include "host/clock.h"
#include "host/lines/line.h"
#include "pc/machine.h"
#include "pc/ports.h"

namespace {

constexpr const char* kTelnet = "/usr/bin/telnet";
constexpr uint16_t kCom1 = 0x3F8;

// The door's side: polling the UART the way kit A's driver does.
class Door {
 public:
  explicit Door(pc::Machine& m) : m_(m) {}
  void Put(uint8_t b) {
    while (!(m_.In(kCom1 + pc::uart::kLsr) & pc::uart::kLsrThre)) {
    }
    m_.Out(kCom1 + pc::uart::kThr, b);
  }
  void Put(const std::string& s) {
    for (char c : s) Put(uint8_t(c));
  }
  // An LSR poll that finds nothing lets the machine wait on the host.
  bool Get(uint8_t& b, int64_t timeout_us) {
    int64_t until = m_.clock().NowUs() + timeout_us;
    while (!(m_.In(kCom1 + pc::uart::kLsr) & pc::uart::kLsrDataReady)) {
      if (m_.clock().NowUs() > until) return false;
    }
    b = m_.In(kCom1 + pc::uart::kRbr);
    return true;
  }
  bool Carrier() { return m_.In(kCom1 + pc::uart::kMsr) & pc::uart::kMsrDcd; }
  // Lets the machine wait up to `us` (flushing output first).
  void Idle(int64_t us) { m_.WaitEvent(m_.clock().NowUs() + us); }

 private:
  pc::Machine& m_;
};

struct TelnetCaller {
  pid_t pid = -1;
  int master = -1;

  bool Start(int port) {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
    std::string slave = ptsname(master);
    pid = fork();
    if (pid == 0) {
      setsid();
      int s = open(slave.c_str(), O_RDWR);
      dup2(s, 0);
      dup2(s, 1);
      dup2(s, 2);
      std::string p = std::to_string(port);
      // -8: 8-bit data path; -E: no escape character, so every byte is data.
      execl(kTelnet, "telnet", "-8", "-E", "127.0.0.1", p.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid > 0;
  }
  ~TelnetCaller() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (master >= 0) close(master);
  }
  // Reads the client's screen output while the door's machine idles.
  bool ReadUntil(Door& door, std::string& screen, const std::string& needle, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms; waited += 5) {
      if (screen.find(needle) != std::string::npos) return true;
      door.Idle(1000);
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 5) > 0) {
        char buf[4096];
        ssize_t r = read(master, buf, sizeof buf);
        if (r > 0) screen.append(buf, size_t(r));
      }
    }
    return screen.find(needle) != std::string::npos;
  }
};

TEST(LineTelnetClient, BytesBothWaysThroughTheUart) {
  if (access(kTelnet, X_OK) != 0) GTEST_SKIP() << "no telnet client";
  host::RealClock clock;
  std::ostringstream notices;
  host::LineOptions opts;
  opts.notice = [&](const std::string& text) { notices << text << '\n'; };
  opts.answer_timeout_ms = 0;
  std::string error;
  auto line = host::OpenLine("listen:127.0.0.1:0", opts, error);
  ASSERT_TRUE(line) << error;
  clock.Watch(line.get());
  pc::MachineConfig cfg;
  cfg.clock = &clock;
  cfg.com[0] = line.get();
  pc::Machine m(cfg);
  Door door(m);

  const std::string& n = notices.str();
  TelnetCaller caller;
  ASSERT_TRUE(caller.Start(std::stoi(n.substr(n.rfind(':') + 1))));
  for (int i = 0; i < 300 && !door.Carrier(); ++i) door.Idle(10000);
  ASSERT_TRUE(door.Carrier());

  // Door to caller: every byte value, framed.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(char(i));
  door.Put("<<" + all + ">>");
  std::string screen;
  ASSERT_TRUE(caller.ReadUntil(door, screen, ">>", 5000)) << screen;
  size_t start = screen.find("<<");
  ASSERT_NE(start, std::string::npos);
  EXPECT_TRUE(screen.substr(start + 2, 256) == all) << "the caller's screen got: " << screen.substr(start);

  // Caller to door: letters, 0xFF and the upper half, then Enter.
  std::string keys = "hello";
  for (int i = 0x80; i <= 0xFF; ++i) keys.push_back(char(i));
  ASSERT_EQ(write(caller.master, (keys + "\r").data(), keys.size() + 1), ssize_t(keys.size() + 1));
  std::string got;
  uint8_t b;
  while (door.Get(b, 3000000) && b != '\r') got.push_back(char(b));
  EXPECT_TRUE(got == keys) << "the door got " << got.size() << " bytes: " << got;

  // The caller goes: the door sees DCD drop within 100 ms.
  kill(caller.pid, SIGKILL);
  int64_t killed = clock.NowUs();
  while (door.Carrier() && clock.NowUs() - killed < 2000000) door.Idle(1000000);
  EXPECT_FALSE(door.Carrier());
  EXPECT_LT(clock.NowUs() - killed, 100000);
  clock.Unwatch(line.get());
}

}  // namespace
