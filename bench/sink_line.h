// A door's line on a TCP socket of the loopback whose peer thread reads and
// discards everything, with the real clock watching it: what the output
// benchmarks put at the far end of COM1.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "host/clock.h"
#include "host/lines/line.h"

namespace bench {

// A connected TCP pair on the loopback: {door's end, peer's end}.
inline std::pair<int, int> TcpPair() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("listen");
    std::exit(1);
  }
  int door = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(door, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  return {door, peer};
}

// The line and its sink. A machine built on `clock` and `line` belongs in a
// class derived from this one, so that it goes before the line does.
struct SinkLine {
  host::RealClock clock;
  std::unique_ptr<host::HostLine> line;
  std::thread sink;
  int peer = -1;

  explicit SinkLine(const host::LineOptions& opts) {
    auto [door, p] = TcpPair();
    peer = p;
    sink = std::thread([fd = peer] {
      static thread_local char buf[1 << 16];
      while (read(fd, buf, sizeof buf) > 0) {
      }
    });
    std::string error;
    line = host::OpenLine("fd:" + std::to_string(door), opts, error);
    if (!line) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    clock.Watch(line.get());
  }
  ~SinkLine() {
    clock.Unwatch(line.get());
    line.reset();  // closes the door's end: the sink sees the end
    sink.join();
    close(peer);
  }
  SinkLine(const SinkLine&) = delete;
  SinkLine& operator=(const SinkLine&) = delete;
};

}  // namespace bench
