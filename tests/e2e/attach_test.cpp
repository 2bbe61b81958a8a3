// HOPKOR run headless with its console on a Unix socket, and a sysop's
// attach speaking to it: the screen changes a sysop key makes reach the
// attach at once, measured on the built program with a raw TCP caller.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/console_wire.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/process.h"
#include "tests/rig/fixtures.h"

namespace {

using namespace std::chrono_literals;
namespace wire = host::wire;

// The attach program's side of the node's socket.
class Attach {
 public:
  // Connects and sends the hello in one go. A failure at either step only leaves connected()
  // false, so the caller can throw the object away and try again with a new one.
  explicit Attach(const std::string& path) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte less than the field is copied at most, so the zeroed address keeps its closing
    // null; a longer path would be cut short.
    std::memcpy(addr.sun_path, path.data(), std::min(path.size(), sizeof addr.sun_path - 1));
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return;
    std::string hello;
    wire::AppendHello(hello, {wire::kVersion, "test"});
    connected_ = send(fd_, hello.data(), hello.size(), MSG_NOSIGNAL) == ssize_t(hello.size());
  }
  ~Attach() { close(fd_); }
  bool connected() const { return connected_; }
  void Key(uint16_t key) {
    std::string out;
    wire::AppendKeys(out, &key, 1);
    // MSG_NOSIGNAL turns a closed socket into a failed send; without it SIGPIPE would end the
    // whole test program.
    ASSERT_EQ(send(fd_, out.data(), out.size(), MSG_NOSIGNAL), ssize_t(out.size()));
  }
  // The next screen for which `want` holds, within the timeout.
  template <typename Want>
  std::optional<host::ScreenSnapshot> ScreenWhere(Want want, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // next_ lives on between calls, so screens already passed over are not looked at again. A
      // match returns before next_ moves on, which means the next call starts with that same
      // screen; the F10 loop copes because it then waits for the opposite state.
      for (; next_ < frames_.size(); ++next_) {
        wire::Screen s;
        if (frames_[next_].type == wire::Type::kScreen && wire::ParseScreen(frames_[next_].payload, s) &&
            want(s.snapshot))
          return s.snapshot;
      }
      int left =
          int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      // A timeout or an interrupted wait goes back to the top, where the time left is worked out
      // afresh and ends the loop once it is used up.
      if (poll(&p, 1, left) <= 0) continue;
      uint8_t buf[65536];
      ssize_t n = read(fd_, buf, sizeof buf);
      // Zero bytes mean the node closed the connection. That, a read error or bytes the frame
      // reader refuses all end the wait early.
      if (n <= 0 || !reader_.Feed(buf, size_t(n), frames_)) return std::nullopt;
    }
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  wire::FrameReader reader_{wire::FromNode};
  std::vector<wire::Frame> frames_;
  size_t next_ = 0;
};

std::string Row(const host::ScreenSnapshot& s, int row) {
  std::string text;
  for (int c = 0; c < s.columns; ++c) text += char(s.Char(row, c));
  return text;
}

bool BarShown(const host::ScreenSnapshot& s) { return Row(s, 0).find("User:") != std::string::npos; }

TEST(TimedHopkorAttach, SysopKeysChangeTheAttachedScreenWithin20Ms) {
  rig::TempDir dir;
  rig::KorvenBbs korven;
  korven.config = rig::UartCaller(1, 19200);
  korven.door = {{"LOGONTIME", e2e::ClockNow()}, {"STATUSBAR", int64_t(1)}};
  korven.Install(dir);
  dir.Write("BBS/LOGON.BBS", "the logon screen\r\n");
  const int port = e2e::FreePort();
  // The door fills in %N itself; for this caller the socket appears as node1.sock.
  const std::string socket_path = (dir / "node%N.sock").string();
  e2e::Spawn how = e2e::ListenDoor(HOPGATE_HOPKOR, port, dir.path(),
                                   {"1", "4", "C:\\BBS\\LOGON.BBS", "C:\\BBS\\LOGON.TMP"}, {"KORVEN=C:\\KORVEN"});
  // ListenDoor always passes "none" as the console, and here that argument is swapped for the
  // socket. The check has to come before the write, as end() must not be written through.
  auto console = std::find(how.argv.begin(), how.argv.end(), "none");
  ASSERT_NE(console, how.argv.end());
  *console = "listen:" + socket_path;
  e2e::Process door(how);
  ASSERT_TRUE(e2e::WaitForListener(port));
  e2e::TcpCaller caller(port);
  ASSERT_TRUE(caller.connected());
  ASSERT_TRUE(caller.ReadUntil("fAST lOGIN", 5000ms)) << dir.Read("door.log");

  std::optional<Attach> attach;
  // The socket may not be there yet, so up to 100 tries are made 50 ms apart, about five seconds
  // in all. Each emplace destroys the previous Attach and so closes its descriptor.
  for (int i = 0; i < 100 && !(attach && attach->connected()); ++i) {
    if (i) std::this_thread::sleep_for(50ms);
    attach.emplace((dir / "node1.sock").string());
  }
  ASSERT_TRUE(attach->connected()) << dir.Read("door.log");
  std::optional<host::ScreenSnapshot> first = attach->ScreenWhere(BarShown, 5000ms);
  ASSERT_TRUE(first) << "no screen with the status bar";

  // F10 hides the bar and shows it again: seven times each way.
  std::vector<double> took_ms;
  bool shown = true;
  for (int i = 0; i < 14; ++i) {
    auto sent = std::chrono::steady_clock::now();
    attach->Key(0x4400);
    shown = !shown;
    ASSERT_TRUE(attach->ScreenWhere([&](const host::ScreenSnapshot& s) { return BarShown(s) == shown; }, 2000ms))
        << "F10 number " << i + 1;
    // Taken before the pause below, so the 30 ms are not part of the measurement.
    took_ms.push_back(e2e::Ms(std::chrono::steady_clock::now() - sent));
    std::this_thread::sleep_for(30ms);
  }
  EXPECT_FALSE(door.Wait(0ms).has_value()) << "F10 ended the door";
  std::printf("F10 to the changed screen on the attach: median %.2f ms\n", e2e::Median(took_ms));
  // The median lets a few slow rounds on a busy machine pass, as long as the typical one stays
  // below the limit.
  EXPECT_LT(e2e::Median(took_ms), 20.0);

  // Alt-X from the attach is the sysop's exit.
  attach->Key(0x2D00);
  EXPECT_EQ(door.Wait(5000ms), 100);
  EXPECT_FALSE(dir.Exists("node1.sock")) << "the socket outlived the door";
}

}  // namespace
