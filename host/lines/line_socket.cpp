// Socket lines: a server that waits for one caller (listen:), and a
// connected socket inherited from the BBS (fd:).
#include "host/lines/line_kinds.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <iterator>
#include <ostream>

#include "host/lines/line_stream.h"

namespace host {

namespace {

bool ParseInt(std::string_view s, int lo, int hi, int& value) {
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  return ec == std::errc() && end == s.data() + s.size() && value >= lo && value <= hi;
}

std::string AddressText(const sockaddr* sa) {
  char host[INET6_ADDRSTRLEN] = "?";
  int port = 0;
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    port = ntohs(in->sin_port);
    return std::string(host) + ":" + std::to_string(port);
  }
  if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    port = ntohs(in6->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  return "?";
}

std::string LocalAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return AddressText(reinterpret_cast<sockaddr*>(&ss));
}

std::string PeerAddress(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  if (ss.ss_family != AF_INET && ss.ss_family != AF_INET6) return "";
  return AddressText(reinterpret_cast<sockaddr*>(&ss));
}

// How long a caller's connection may stop answering before it counts as
// carrier loss: a peer that vanished without closing (a dead network, a
// client that stopped reading) must not keep the node busy until TCP gives up
// on its own after a quarter of an hour.
constexpr int kDeadPeerMs = 120000;
constexpr int kKeepIdleS = 60, kKeepIntervalS = 10, kKeepProbes = 6;

struct SocketOption {
  int level, name, value;
};
// Output is batched here already; Nagle would only delay the echo of keys.
// The keep-alive probes and the user timeout find a dead peer in two minutes.
constexpr SocketOption kTuned[] = {
    {IPPROTO_TCP, TCP_NODELAY, 1},           {SOL_SOCKET, SO_KEEPALIVE, 1},
    {IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleS}, {IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalS},
    {IPPROTO_TCP, TCP_KEEPCNT, kKeepProbes}, {IPPROTO_TCP, TCP_USER_TIMEOUT, kDeadPeerMs},
};
constexpr size_t kTunedCount = std::size(kTuned);

// The tuned options as the socket had them before; `known` false for one
// that could not be read (and so is not put back).
struct SavedOptions {
  std::array<int, kTunedCount> value{};
  std::array<bool, kTunedCount> known{};
};

SavedOptions SaveOptions(int fd) {
  SavedOptions saved;
  for (size_t i = 0; i < kTunedCount; ++i) {
    socklen_t len = sizeof saved.value[i];
    saved.known[i] = getsockopt(fd, kTuned[i].level, kTuned[i].name, &saved.value[i], &len) == 0;
  }
  return saved;
}

void RestoreOptions(int fd, const SavedOptions& saved) {
  for (size_t i = 0; i < kTunedCount; ++i)
    if (saved.known[i]) setsockopt(fd, kTuned[i].level, kTuned[i].name, &saved.value[i], sizeof saved.value[i]);
}

void TuneSocket(int fd) {
  for (const SocketOption& o : kTuned) setsockopt(fd, o.level, o.name, &o.value, sizeof o.value);
}

// The BBS's socket: tuned for the run, its options as the BBS set them again
// when the line is released (also after a stop signal; a crash or SIGKILL
// leaves them tuned). The tuning waits for the first call that can send or
// wait, so a run that does neither (a restore run) leaves the socket alone
// and makes none of the calls. Until then every byte comes through Transmit:
// TransmitByte's room is closed.
class FdLine : public StreamLine {
 public:
  FdLine(int fd, std::string where) : StreamLine(std::move(where)) {
    Attach(fd, Io::kSocket, fd, Io::kSocket, Owned::kYes);
    Connect();
    tx_limit_ = 0;
  }
  ~FdLine() override { Finish(); }

  size_t Receive(uint8_t* buf, size_t max) override {
    Tune();
    return StreamLine::Receive(buf, max);
  }
  size_t Transmit(const uint8_t* buf, size_t n) override {
    Tune();
    return StreamLine::Transmit(buf, n);
  }
  void TransmitAll(const uint8_t* data, size_t n) override {
    Tune();
    StreamLine::TransmitAll(data, n);
  }
  short PollEvents() override {
    Tune();
    return StreamLine::PollEvents();
  }
  bool AskTerminalType() override {
    Tune();
    return StreamLine::AskTerminalType();
  }

 protected:
  void BeforeRelease() override {
    if (tuned_) RestoreOptions(in_fd(), saved_);
  }

 private:
  void Tune() {
    if (tuned_ || in_fd() < 0) return;
    tuned_ = true;
    saved_ = SaveOptions(in_fd());
    TuneSocket(in_fd());
  }

  SavedOptions saved_;
  bool tuned_ = false;
};

// One caller: the listening socket closes once the caller is in.
class ListenLine : public StreamLine {
 public:
  ListenLine(int listen_fd, std::string where) : StreamLine(std::move(where)), listen_fd_(listen_fd) {
    SetShutdownAtEnd();
  }
  ~ListenLine() override {
    Finish();
    StopListening();
  }

  // Waits for the caller; timeout_ms below 0 waits for ever. A readable
  // `stop_fd` ends the wait as a failure.
  bool AwaitCaller(int timeout_ms, int stop_fd) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (listen_fd_ >= 0) {
      int wait_ms = -1;
      if (timeout_ms >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        wait_ms = int(left.count());
      }
      pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      int r = poll(p, stop_fd >= 0 ? 2 : 1, wait_ms);
      if (r > 0 && p[1].revents) return false;
      if (r > 0) TryAccept();
      if (r < 0 && errno != EINTR) return false;
    }
    return true;
  }

 protected:
  void AddInterest() override {
    if (listen_fd_ >= 0) events_.Want(listen_fd_, EPOLLIN);
  }
  void OnReady(int fd, uint32_t) override {
    if (fd == listen_fd_) TryAccept();
  }

 private:
  void TryAccept() {
    int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return;  // the caller gave up before we took the call, or a spurious wake
    TuneSocket(c);
    StopListening();
    Attach(c, Io::kSocket, c, Io::kSocket, Owned::kYes);
    Connect();
  }
  void StopListening() {
    if (listen_fd_ < 0) return;
    events_.Want(listen_fd_, 0);
    close(listen_fd_);
    listen_fd_ = -1;
  }

  int listen_fd_;
};

// Splits "[ADDR:]PORT" and "[V6ADDR]:PORT".
bool SplitAddress(std::string_view where, std::string& addr, std::string& port) {
  addr = "127.0.0.1";
  if (!where.empty() && where.front() == '[') {
    size_t close_at = where.find(']');
    if (close_at == std::string_view::npos || close_at + 1 >= where.size() || where[close_at + 1] != ':') return false;
    addr = std::string(where.substr(1, close_at - 1));
    port = std::string(where.substr(close_at + 2));
    return true;
  }
  size_t colon = where.rfind(':');
  if (colon == std::string_view::npos) {
    port = std::string(where);
    return true;
  }
  if (where.substr(0, colon).find(':') != std::string_view::npos) return false;  // bare IPv6
  addr = std::string(where.substr(0, colon));
  port = std::string(where.substr(colon + 1));
  return !addr.empty();
}

}  // namespace

std::string ListenAddressError(std::string_view where) {
  std::string addr, port;
  int port_number = 0;
  if (SplitAddress(where, addr, port) && ParseInt(port, 0, 65535, port_number)) return "";
  return "listen:" + std::string(where) + ": give [ADDR:]PORT, e.g. listen:2323 or listen:0.0.0.0:2323";
}

std::string FdNumberError(std::string_view number) {
  int fd = -1;
  if (ParseInt(number, 0, 1 << 20, fd)) return "";
  return "fd:" + std::string(number) + ": give the number of an inherited socket, e.g. fd:3";
}

std::unique_ptr<HostLine> OpenListenLine(std::string_view where, const LineOptions& opts, std::string& error) {
  if (error = ListenAddressError(where); !error.empty()) return nullptr;
  std::string addr, port;
  SplitAddress(where, addr, port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(addr.c_str(), port.c_str(), &hints, &found); rc != 0) {
    error = "listen:" + std::string(where) + ": " + gai_strerror(rc);
    return nullptr;
  }
  int fd = -1;
  int last_errno = 0;
  for (addrinfo* ai = found; ai && fd < 0; ai = ai->ai_next) {
    fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || listen(fd, 1) != 0) {
      last_errno = errno;
      close(fd);
      fd = -1;
    }
  }
  freeaddrinfo(found);
  if (fd < 0) {
    error = "listen:" + std::string(where) + ": cannot listen: " + std::strerror(last_errno);
    return nullptr;
  }
  std::string local = LocalAddress(fd);
  auto line = std::make_unique<ListenLine>(fd, local);
  if (opts.notice) opts.notice("waiting for a caller on " + local);
  if (opts.answer_timeout_ms != 0 && !line->AwaitCaller(opts.answer_timeout_ms, opts.stop_fd)) {
    error = "no caller on " + local;
    if (opts.answer_timeout_ms > 0) error += " within " + std::to_string(opts.answer_timeout_ms) + " ms";
    return nullptr;
  }
  return line;
}

std::unique_ptr<HostLine> OpenFdLine(std::string_view number, const LineOptions&, std::string& error) {
  if (error = FdNumberError(number); !error.empty()) return nullptr;
  int fd = -1;
  ParseInt(number, 0, 1 << 20, fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = "fd:" + std::to_string(fd) + ": not an open file descriptor";
    return nullptr;
  }
  if (!S_ISSOCK(st.st_mode)) {
    error = "fd:" + std::to_string(fd) + ": not a socket (use stdio for pipes)";
    return nullptr;
  }
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    error = "fd:" + std::to_string(fd) + ": not a connected socket";
    return nullptr;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  std::string peer = PeerAddress(fd);
  std::string where = "fd " + std::to_string(fd) + (peer.empty() ? "" : " (" + peer + ")");
  return std::make_unique<FdLine>(fd, where);
}

}  // namespace host
