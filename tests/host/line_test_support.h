// Helpers for the line tests: a socket pair whose one end is an fd: line and
// whose other end the test plays as the caller, and a loop that drives a line
// the way the machine does (flush, ask what it wants, poll for it).
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "host/lines/line.h"

namespace linetest {

using Ms = std::chrono::milliseconds;

inline int64_t NowMs() {
  return std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// One wait of the real clock on this line alone.
inline void WaitOnce(host::HostLine& line, int timeout_ms) {
  line.Flush();
  short ev = line.PollEvents();
  pollfd p{line.PollFd(), ev, 0};
  poll(&p, ev ? 1 : 0, timeout_ms);
}

// Drives the line until `done()` holds; false after `timeout_ms`.
template <class Done>
bool DriveUntil(host::HostLine& line, Done done, int timeout_ms = 3000) {
  int64_t until = NowMs() + timeout_ms;
  while (!done()) {
    if (NowMs() >= until) return false;
    WaitOnce(line, 10);
  }
  return true;
}

// What the door receives, until `n` bytes or the timeout.
inline std::string ReceiveBytes(host::HostLine& line, size_t n, int timeout_ms = 3000) {
  std::string got;
  DriveUntil(
      line,
      [&] {
        uint8_t buf[512];
        size_t k;
        while ((k = line.Receive(buf, sizeof buf)) > 0) got.append(reinterpret_cast<char*>(buf), k);
        return got.size() >= n;
      },
      timeout_ms);
  return got;
}

// What the caller's end reads, until `n` bytes, end of stream or the timeout;
// the line is driven meanwhile so its output moves.
inline std::string PeerRead(host::HostLine* line, int fd, size_t n, int timeout_ms = 3000) {
  std::string got;
  int64_t until = NowMs() + timeout_ms;
  while (got.size() < n && NowMs() < until) {
    // As before a wait of the door: the line sends what it holds.
    if (line) {
      line->PollEvents();
      line->Flush();
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 5) <= 0) continue;
    char buf[65536];
    ssize_t r = read(fd, buf, sizeof buf);
    if (r <= 0) break;
    got.append(buf, size_t(r));
  }
  return got;
}

inline void PeerWrite(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = write(fd, bytes.data(), bytes.size());
    ASSERT_GT(w, 0);
    bytes.remove_prefix(size_t(w));
  }
}

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(char(v));
  return s;
}

inline void Send(host::HostLine& line, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t n = line.Transmit(reinterpret_cast<const uint8_t*>(bytes.data()) + done, bytes.size() - done);
    if (n == 0) WaitOnce(line, 10);
    done += n;
  }
}

// A line on one end of a socket pair; the test is the caller on the other.
struct Pair {
  std::unique_ptr<host::HostLine> line;
  int peer = -1;
  ~Pair() {
    line.reset();
    if (peer >= 0) close(peer);
  }
  void HangUpPeer() {
    close(peer);
    peer = -1;
  }
};

inline std::unique_ptr<Pair> MakePair(host::Telnet telnet, int domain = AF_UNIX) {
  auto p = std::make_unique<Pair>();
  int fds[2];
  if (domain == AF_UNIX) {
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  } else {
    ADD_FAILURE() << "only AF_UNIX pairs";
    return p;
  }
  host::LineOptions opts;
  opts.telnet = telnet;
  std::string error;
  p->line = host::OpenLine("fd:" + std::to_string(fds[0]), opts, error);
  EXPECT_TRUE(p->line) << error;
  p->peer = fds[1];
  return p;
}

// The offers a telnet line makes on connect: WILL BINARY, WILL SGA, WILL ECHO, DO BINARY, DO SGA.
inline const std::string& Offers() {
  static const std::string offers = Bytes({0xFF, 0xFB, 0, 0xFF, 0xFB, 3, 0xFF, 0xFB, 1, 0xFF, 0xFD, 0, 0xFF, 0xFD, 3});
  return offers;
}

}  // namespace linetest
