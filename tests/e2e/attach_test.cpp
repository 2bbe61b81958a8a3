// HOPKOR run headless with its console on a Unix socket, and a sysop's
// attach speaking to it: the screen changes a sysop key makes reach the
// attach at once, measured on the built program with a raw TCP caller.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/consoles/console_wire.h"
#include "tests/e2e/door_fixture.h"
#include "tests/e2e/process.h"
#include "tests/rig/fixtures.h"
#include "tests/rig/other_user.h"
#include "tests/rig/temp_dir.h"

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

// A console socket that a child process serves, as another user or as
// this one: it listens with the backlog given, says hello with `who` to every
// connection, and reports how many bytes each one sent before it closed
// (with `hang_up` at the first bytes that come).
class FakeNode {
 public:
  struct Options {
    std::string path;
    std::string who = "hopkor node 1";
    uid_t uid = 0;
    int backlog = 4;
    bool hang_up = false;
  };
  explicit FakeNode(const Options& o) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    pid_ = rig::StartAs(o.uid, [&] { return Serve(o, report[1]); });
    close(report[1]);
    report_ = report[0];
    char ready = 0;
    pollfd p{report_, POLLIN, 0};
    ready_ = poll(&p, 1, 5000) == 1 && read(report_, &ready, 1) == 1 && ready == 'R';
  }
  ~FakeNode() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) close(report_);
  }
  bool ready() const { return ready_; }
  // The bytes the next connection sent, once it has ended within `wait`.
  std::optional<uint32_t> NextConnection(std::chrono::milliseconds wait) {
    pollfd p{report_, POLLIN, 0};
    uint32_t n = 0;
    if (poll(&p, 1, int(wait.count())) == 1 && read(report_, &n, sizeof n) == ssize_t(sizeof n)) return n;
    return std::nullopt;
  }

 private:
  static int Serve(const Options& o, int report) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, o.path.data(), std::min(o.path.size(), sizeof addr.sun_path - 1));
    if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, o.backlog) != 0) return 1;
    if (write(report, "R", 1) != 1) return 1;
    for (;;) {
      int peer = accept(fd, nullptr, nullptr);
      if (peer < 0) return 1;
      std::string hello;
      wire::AppendHello(hello, {wire::kVersion, o.who});
      send(peer, hello.data(), hello.size(), MSG_NOSIGNAL);
      uint32_t total = 0;
      char buf[4096];
      pollfd p{peer, POLLIN, 0};
      while (!(o.hang_up && total > 0) && poll(&p, 1, 3000) == 1) {
        ssize_t n = read(peer, buf, sizeof buf);
        if (n <= 0) break;
        total += uint32_t(n);
      }
      close(peer);
      if (write(report, &total, sizeof total) != ssize_t(sizeof total)) return 1;
    }
  }

  pid_t pid_ = -1;
  int report_ = -1;
  bool ready_ = false;
};

struct Ran {
  std::optional<int> code;
  std::string output;
};

// hopgate-attach with `args`, without a terminal.
Ran RunAttach(const rig::TempDir& dir, std::vector<std::string> args) {
  e2e::Spawn how;
  how.argv = {HOPGATE_ATTACH};
  how.argv.insert(how.argv.end(), args.begin(), args.end());
  how.output = (dir / "attach.out").string();
  e2e::Process attach(how);
  Ran ran;
  ran.code = attach.Wait(10000ms);
  ran.output = dir.Read("attach.out");
  return ran;
}

// A socket of another user, or served by one, gets no byte from the attach:
// neither a key nor its hello. --list names it as another user's.
TEST(Attach, SocketOrNodeOfAnotherUserGetsNothing) {
  if (!rig::CanBecomeAnotherUser()) GTEST_SKIP() << "needs root to run a node as another user";
  rig::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  std::filesystem::create_directory(dir / "shared");
  ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);  // as /tmp
  const std::string path = (dir / "shared/node1.sock").string();
  FakeNode theirs({.path = path, .uid = rig::kOtherUid});
  ASSERT_TRUE(theirs.ready());

  Ran ran = RunAttach(dir, {"--locks", "caps", path});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.output.find(path + ": another user's socket (uid 54321), not attached"), std::string::npos)
      << ran.output;
  EXPECT_EQ(theirs.NextConnection(300ms), std::nullopt) << "the attach connected to another user's socket";
  ran = RunAttach(dir, {"--list", (dir / "shared").string()});
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.output, path + "\tanother user's socket\n");

  // The socket's file made root's, as another user cannot do; the node on it
  // is still the other user's.
  ASSERT_EQ(lchown(path.c_str(), 0, 0), 0);
  ran = RunAttach(dir, {"--locks", "caps", path});
  EXPECT_EQ(ran.code, 1);
  EXPECT_NE(ran.output.find(path + ": served by another user (uid 54321), not attached"), std::string::npos)
      << ran.output;
  EXPECT_EQ(theirs.NextConnection(3000ms), 0u) << "bytes went to another user's node";
  ran = RunAttach(dir, {"--list", (dir / "shared").string()});
  EXPECT_EQ(ran.output, path + "\tanother user's socket\n");
}

// Names a peer chose, in its hello or as the socket's file name, reach the
// sysop's terminal as printable text only.
TEST(Attach, PeerNamesAreShownPrintable) {
  rig::TempDir dir;
  const std::string name = "\x1b]0;owned\x07\x1b[2J\r\nhopkor: forged";
  const std::string shown = "\\x1b]0;owned\\x07\\x1b[2J\\x0d\\x0ahopkor: forged";
  const std::string path = (dir / "node\x1b[31m.sock").string();
  FakeNode node({.path = path, .who = name, .hang_up = true});
  ASSERT_TRUE(node.ready());
  Ran ran = RunAttach(dir, {"--list", dir.path().string()});
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.output, (dir / "node\\x1b[31m.sock").string() + "\t" + shown + "\n");

  // The attach, in a terminal, until the node hangs up.
  e2e::PtyProcess attach({.argv = {HOPGATE_ATTACH, path}});
  EXPECT_TRUE(attach.ReadUntil(
      [](const std::string& out) { return out.find("the node closed its console") != std::string::npos; }, 5000ms))
      << attach.output();
  EXPECT_EQ(attach.Wait(5000ms), 1);
  EXPECT_NE(attach.output().find("the node closed its console (" + shown + ")"), std::string::npos) << attach.output();
  EXPECT_EQ(attach.output().find(name), std::string::npos) << "the hello's name reached the terminal raw";
  EXPECT_EQ(attach.output().find("]0;owned\x07"), std::string::npos);
}

// A socket whose node never takes a connection, or takes it and says
// nothing (as a stopped node does), is "not answering" after about a second,
// in --list as for an attach; neither waits for it any longer.
TEST(Attach, SocketThatNeverAnswersIsNotAnswering) {
  for (bool full : {false, true}) {
    const char* what = full ? "a full backlog" : "no hello";
    rig::TempDir dir;
    const std::string path = (dir / "node1.sock").string();
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.data(), path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, full ? 0 : 8), 0);
    std::vector<int> queued;  // connections nobody takes, till there is no room
    while (full) {
      int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ASSERT_EQ(errno, EAGAIN);
        close(c);
        break;
      }
      queued.push_back(c);
    }
    for (bool list : {false, true}) {
      auto start = std::chrono::steady_clock::now();
      Ran ran = list ? RunAttach(dir, {"--list", dir.path().string()}) : RunAttach(dir, {path});
      double took = e2e::Ms(std::chrono::steady_clock::now() - start);
      std::printf("%s, %s: %.0f ms\n", what, list ? "--list" : "attach", took);
      ASSERT_TRUE(ran.code) << what << ": still waiting after 10 s";
      EXPECT_EQ(*ran.code, list ? 0 : 1) << what;
      if (list)
        EXPECT_EQ(ran.output, path + "\tnot answering\n") << what;
      else
        EXPECT_EQ(ran.output, "hopgate-attach: " + path + ": not answering\n") << what;
      EXPECT_LT(took, 5000) << what;
    }
    for (int c : queued) close(c);
    close(fd);
  }
}

}  // namespace
