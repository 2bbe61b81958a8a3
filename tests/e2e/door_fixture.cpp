/*
 * Helpers for tests that run the door as a real process. ListenDoor and Telnet only describe a
 * program to start; the caller starts it. WaitForListener belongs between starting the door and
 * connecting to it, because a connection made too early is refused. After that a test reads the
 * door either through telnet, with DoorBytes cutting away the client's own messages, or through
 * TcpCaller, which sees the raw bytes.
 */
#include "tests/e2e/door_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

namespace e2e {

using namespace std::chrono_literals;

Spawn ListenDoor(const std::string& program, int port, const std::filesystem::path& dir, std::vector<std::string> args,
                 std::vector<std::string> env) {
  Spawn s;
  s.argv = {program,
            "--console",
            "none",
            "--com",
            "1=listen:127.0.0.1:" + std::to_string(port),
            "--screen-dump",
            (dir / "screen.txt").string()};
  // The caller's arguments follow the fixed options, so they may begin with further options and
  // end with the door's own parameters.
  s.argv.insert(s.argv.end(), args.begin(), args.end());
  s.cwd = dir.string();
  s.env = std::move(env);
  s.output = (dir / "door.log").string();
  return s;
}

bool WaitForListener(int port) {
  char want[16];
  // The table gives ports as four hex digits, followed by the remote address, which is all zeros
  // for a listener. Port 5000 is looked for as ":1388 00000000", and " 0A " is the listening
  // state.
  std::snprintf(want, sizeof want, ":%04X 00000000", port);
  // 500 looks 10 ms apart, so it gives up after about five seconds.
  for (int i = 0; i < 500; ++i) {
    // A probe connection would be taken as the caller; look at the port table instead.
    FILE* f = std::fopen("/proc/net/tcp", "r");
    char line[512];
    bool found = false;
    while (f && std::fgets(line, sizeof line, f))
      if (std::strstr(line, want) && std::strstr(line, " 0A ")) found = true;
    if (f) std::fclose(f);
    if (found) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

Spawn Telnet(int port) {
  Spawn s;
  s.argv = {"telnet", "-8", "127.0.0.1", std::to_string(port)};
  return s;
}

// Without the banner telnet never connected, and the result is empty. Line ends right after the
// banner are dropped too, even those the door sent itself, so "...'^]'.\r\n\r\nHi" gives "Hi".
std::string DoorBytes(const std::string& telnet_output) {
  const std::string banner = "Escape character is '^]'.";
  size_t at = telnet_output.find(banner);
  if (at == std::string::npos) return {};
  at += banner.size();
  while (at < telnet_output.size() && (telnet_output[at] == '\r' || telnet_output[at] == '\n')) ++at;
  // Nor what telnet prints when the door hangs up.
  size_t end = telnet_output.rfind("Connection closed by foreign host.");
  // A closing message found before `at` must not count, as end - at would wrap round to a huge
  // length.
  if (end == std::string::npos || end < at) end = telnet_output.size();
  return telnet_output.substr(at, end - at);
}

std::unique_ptr<rig::CallerScreen> ScreenAfter(PtyProcess& caller, std::string_view text,
                                               std::chrono::milliseconds timeout, std::chrono::milliseconds quiet) {
  EXPECT_TRUE(caller.ReadUntil([&](const std::string& out) { return out.find(text) != std::string::npos; }, timeout))
      << "\"" << text << "\" did not arrive; telnet printed:\n"
      << caller.output();
  // The condition never holds, so this call cannot end on a match and goes on collecting what
  // arrives after `text` during the quiet time.
  caller.ReadUntil([](const std::string&) { return false; }, quiet);
  auto screen = std::make_unique<rig::CallerScreen>();
  screen->Feed(DoorBytes(caller.output()));
  return screen;
}

int RowOf(const rig::CallerScreen& screen, std::string_view needle) {
  for (int r = 0; r < 25; ++r)
    if (screen.Find(r, needle) >= 0) return r;
  return -1;
}

std::string ClockNow() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char text[9];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
  return text;
}

// Reads the status file word by word until the label, whose next word is the size in kB. A process
// that is gone has no such file, and the result is 0.
size_t RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  size_t kb = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> kb;
      return kb;
    }
  }
  return 0;
}

TcpCaller::TcpCaller(int port) {
  fd_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

TcpCaller::~TcpCaller() { HangUp(); }

void TcpCaller::HangUp() {
  if (fd_ >= 0) close(fd_);
  // Marks the descriptor as closed, so the destructor does not close the same number again after
  // an explicit HangUp.
  fd_ = -1;
}

bool TcpCaller::ReadUntil(const std::string& needle, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  // got_ keeps everything since the connection began. Text split over two reads is therefore
  // found, and text that came during an earlier call matches at once without waiting.
  while (got_.find(needle) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) return false;
    char buf[4096];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) return false;
    got_.append(buf, size_t(n));
  }
  return true;
}

// Sends `chunk` over and over until `total` bytes are out: 1000 bytes with a total of 2500 go as
// 1000, 1000 and 500 if each send is taken whole. A result below `total` means that the time ran
// out or the connection failed.
size_t TcpCaller::SendFor(const std::string& chunk, size_t total, std::chrono::milliseconds limit) {
  size_t sent = 0;
  auto end = std::chrono::steady_clock::now() + limit;
  while (sent < total && std::chrono::steady_clock::now() < end) {
    pollfd p{fd_, POLLOUT, 0};
    // Waits in slices of 50 ms so that the limit is still checked while the other side takes
    // nothing.
    if (poll(&p, 1, 50) < 0) break;
    if (!(p.revents & POLLOUT)) continue;
    ssize_t n = ::send(fd_, chunk.data(), std::min(chunk.size(), total - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) break;
    sent += size_t(n);
  }
  return sent;
}

void TcpCaller::Send(const std::string& s) { ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL); }

}  // namespace e2e
