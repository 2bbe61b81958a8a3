#include "host/consoles/console_listen.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "host/consoles/console_none.h"
#include "host/consoles/keys.h"
#include "pc/keyboard.h"
#include "pc/video.h"

namespace host {

namespace {

constexpr uint8_t kLockBits = pc::shift::kCapsLock | pc::shift::kNumLock | pc::shift::kScrollLock;
// Bytes read from one peer at one look, so a flood cannot hold the node.
constexpr size_t kReadChunk = 4096;
constexpr int kMaxReadsPerCheck = 4;
// New connections taken at one look; each replaces the one before that has
// not said hello yet.
constexpr int kMaxAcceptsPerCheck = 4;

// Set by SIGIO when a connection waits on the listening socket, so a node
// with nobody attached makes no system call of its own to find out: the
// signal also ends the real clock's wait.
volatile sig_atomic_t g_connection_waits = 0;
void OnConnection(int) { g_connection_waits = 1; }
// Open consoles sharing the handler; the one before is put back after the last.
int g_sigio_users = 0;
struct sigaction g_old_sigio {};

int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool SameScreen(const ScreenSnapshot& a, const ScreenSnapshot& b) {
  return a.rows == b.rows && a.columns == b.columns && a.cursor_row == b.cursor_row && a.cursor_col == b.cursor_col &&
         a.cursor_visible == b.cursor_visible && a.cursor_shape == b.cursor_shape &&
         a.blink_enabled == b.blink_enabled && a.mono == b.mono && a.border == b.border &&
         a.refresh_on == b.refresh_on && a.cells == b.cells;
}

bool FillAddress(const std::string& path, sockaddr_un& addr) {
  addr = {};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.data(), path.size());
  return true;
}

// The folder of the socket must be one that no other user may change: a user
// who may rename or remove files in it could put a link, or a socket of their
// own, where the node's socket is. A sticky folder (such as /tmp) lets
// everybody remove only their own files, but its owner all of them. "" or why not.
std::string FolderIsPrivate(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  if (folder.empty()) folder = ".";
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return path + ": " + folder + ": " + std::strerror(errno);
  if ((st.st_mode & S_IWUSR) && !wire::TrustedUser(st.st_uid))
    return path + ": " + folder + " belongs to another user; give the socket a folder of your own";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX))
    return path + ": others may write in " + folder + " and it is not sticky; give the socket a folder of your own";
  return "";
}

}  // namespace

std::string ExpandNodePath(const std::string& pattern, int node) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 'N' || pattern[i + 1] == '%')) {
      out += pattern[i + 1] == 'N' ? std::to_string(node) : "%";
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

int ListenConsole::Watch::PollFd() {
  if (which_ == 0) return c_.listen_fd_;
  if (which_ == kAttachedWatch) return c_.attached_.fd;
  return c_.pending_[size_t(which_ - 1)].fd;
}

short ListenConsole::Watch::PollEvents() {
  if (which_ == 0) return c_.listen_fd_ >= 0 ? POLLIN : 0;
  if (which_ != kAttachedWatch) return c_.pending_[size_t(which_ - 1)].fd >= 0 ? POLLIN : 0;
  const Peer& p = c_.attached_;
  if (p.fd < 0) return 0;
  short ev = c_.queue_.size() < kMaxQueued ? POLLIN : 0;
  if (!p.out.empty() || !p.screen.empty()) ev |= POLLOUT;
  return ev;
}

ListenConsole::ListenConsole(ListenConsoleOptions options) : options_(std::move(options)) {}

ListenConsole::~ListenConsole() { Close(); }

std::string ListenConsole::Open() {
  if (listen_fd_ >= 0) return "";
  const std::string& path = options_.path;
  sockaddr_un addr;
  if (!FillAddress(path, addr))
    return path.empty() ? "the console socket needs a path (listen:PATH)"
                        : "the console socket's path is longer than " + std::to_string(sizeof addr.sun_path - 1) +
                              " bytes: " + path;
  if (std::string why = FolderIsPrivate(path); !why.empty()) return why;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return path + ": exists and is not a socket";
    if (!wire::TrustedUser(st.st_uid)) return path + ": another user's socket is there";
    // A socket: live when a node answers on it, left behind when none does.
    int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (probe < 0) return std::string("console socket: ") + std::strerror(errno);
    int r = connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    int err = errno;
    ::close(probe);
    if (r == 0 || err == EAGAIN || err == EINPROGRESS)
      return path + ": another node serves its console there (a live socket)";
    if (err != ECONNREFUSED) return path + ": " + std::strerror(err);
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return path + ": " + std::strerror(errno);
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("console socket: ") + std::strerror(errno);
  // The socket is the sysop's keyboard: only its owner may connect. Linux
  // gives the new file the socket's own mode less the umask, so both are set
  // before the bind and nothing is changed through the path afterwards, where
  // the file could already be another one.
  int r = fchmod(fd, 0600);
  mode_t old_mask = umask(0177);
  if (r == 0) r = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int err = errno;
  umask(old_mask);
  if (r != 0) {
    ::close(fd);
    return path + ": " + std::strerror(err);
  }
  if (listen(fd, 4) != 0 || lstat(path.c_str(), &st) != 0) {
    err = errno;
    ::close(fd);
    unlink(path.c_str());
    return path + ": " + std::strerror(err);
  }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  listen_fd_ = fd;
  if (g_sigio_users++ == 0) {
    struct sigaction sa {};
    sa.sa_handler = OnConnection;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGIO, &sa, &g_old_sigio);
  }
  fcntl(fd, F_SETOWN, getpid());
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_ASYNC);
  g_connection_waits = 1;  // one look for a connection that came before
  return "";
}

void ListenConsole::Close() {
  for (Peer& p : pending_) Drop(p);
  Drop(attached_);
  if (listen_fd_ < 0) return;
  ::close(listen_fd_);
  listen_fd_ = -1;
  if (--g_sigio_users == 0) sigaction(SIGIO, &g_old_sigio, nullptr);
  // Only our own socket: another node may have replaced it meanwhile.
  struct stat st {};
  if (lstat(options_.path.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) unlink(options_.path.c_str());
}

std::vector<Pollable*> ListenConsole::Pollables() {
  std::vector<Pollable*> all;
  for (Watch& w : watches_) all.push_back(&w);
  return all;
}

void ListenConsole::Drop(Peer& p) {
  if (p.fd >= 0) ::close(p.fd);
  p = Peer{};
}

bool ListenConsole::Flush(Peer& p) {
  while (p.fd >= 0) {
    if (p.out.empty()) {
      if (p.screen.empty()) return true;
      p.out.swap(p.screen);
    }
    ssize_t n = send(p.fd, p.out.data(), p.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p.out.erase(0, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    Drop(p);
  }
  return false;
}

void ListenConsole::Accept() {
  for (int i = 0; i < kMaxAcceptsPerCheck; ++i) {
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;
    if (i + 1 == kMaxAcceptsPerCheck) g_connection_waits = 1;  // maybe more: the next look takes them
    // Only the node's own user and root may be the sysop, whatever the
    // socket's mode lets in.
    uid_t uid = 0;
    if (!wire::PeerUser(fd, uid) || !wire::TrustedUser(uid)) {
      ::close(fd);
      continue;
    }
    Peer* slot = &pending_[0];
    for (Peer& p : pending_) {
      if (p.fd < 0) {
        slot = &p;
        break;
      }
      if (p.since_us < slot->since_us) slot = &p;
    }
    Drop(*slot);
    slot->fd = fd;
    slot->since_us = NowUs();
    wire::AppendHello(slot->out, {wire::kVersion, options_.who});
    Flush(*slot);
  }
}

void ListenConsole::Take(Peer& p) {
  if (attached_.fd >= 0) {
    wire::AppendFrame(attached_.out, wire::Type::kTaken, "");
    attached_.screen.clear();
    Flush(attached_);
    Drop(attached_);
  }
  attached_ = std::move(p);
  p = Peer{};
  queue_.clear();
  sent_ = false;
  last_tones_ = tones_;
}

void ListenConsole::ReadPending(Peer& p) {
  uint8_t buf[kReadChunk];
  ssize_t n = read(p.fd, buf, sizeof buf);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  frames_.clear();
  if (n <= 0 || !p.reader.Feed(buf, size_t(n), frames_)) return Drop(p);
  if (frames_.empty()) return;
  wire::Hello hello;
  if (frames_.front().type != wire::Type::kHello || !ParseHello(frames_.front().payload, hello) ||
      hello.version != wire::kVersion)
    return Drop(p);
  frames_.erase(frames_.begin());
  Take(p);
  if (!TakeFrames(frames_)) Drop(attached_);
}

void ListenConsole::ReadAttached() {
  uint8_t buf[kReadChunk];
  for (int i = 0; i < kMaxReadsPerCheck && attached_.fd >= 0 && queue_.size() < kMaxQueued; ++i) {
    ssize_t n = read(attached_.fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    frames_.clear();
    if (n <= 0 || !attached_.reader.Feed(buf, size_t(n), frames_) || !TakeFrames(frames_)) return Drop(attached_);
  }
}

bool ListenConsole::TakeFrames(const std::vector<wire::Frame>& frames) {
  std::vector<uint16_t> keys;
  for (const wire::Frame& f : frames) {
    switch (f.type) {
      case wire::Type::kKeys:
        // Keys taken before a detach or a bad frame stay the sysop's.
        keys.clear();
        if (!wire::ParseKeys(f.payload, keys)) return false;
        queue_.insert(queue_.end(), keys.begin(), keys.end());
        break;
      case wire::Type::kLocks: {
        uint8_t locks = 0;
        if (!wire::ParseLocks(f.payload, locks)) return false;
        locks_ = locks;
        break;
      }
      default: return false;  // a detach, or a second hello
    }
  }
  return true;
}

void ListenConsole::CheckSockets() {
  last_check_us_ = NowUs();
  g_connection_waits = 0;
  for (Peer& p : pending_)
    if (p.fd >= 0 && last_check_us_ - p.since_us > int64_t(options_.hello_timeout_ms) * 1000) Drop(p);
  std::array<pollfd, kPendingSlots + 2> fds{};
  for (size_t i = 0; i < fds.size(); ++i) {
    short ev = watches_[i].PollEvents();
    fds[i] = {ev ? watches_[i].PollFd() : -1, ev, 0};
  }
  if (poll(fds.data(), fds.size(), 0) <= 0) return;
  const short attached = fds[kAttachedWatch].revents;
  // A peer that hung up while its keys wait for room is gone all the same.
  if ((attached & (POLLHUP | POLLERR)) && queue_.size() >= kMaxQueued) Drop(attached_);
  if (attached & (POLLIN | POLLHUP | POLLERR)) ReadAttached();
  if (attached & POLLOUT) Flush(attached_);
  for (size_t i = 0; i < pending_.size(); ++i)
    if (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) ReadPending(pending_[i]);
  if (fds[0].revents & POLLIN) Accept();
}

void ListenConsole::Pump(pc::Keyboard& kb) {
  if (listen_fd_ < 0) return;
  // With nobody connected only the signal says when to look.
  bool peers = attached_.fd >= 0;
  for (const Peer& p : pending_) peers = peers || p.fd >= 0;
  if (g_connection_waits || (peers && NowUs() - last_check_us_ >= options_.check_interval_us)) CheckSockets();
  if (locks_ >= 0) {
    kb.SetShiftFlags(uint8_t((kb.ShiftFlags() & ~kLockBits) | locks_));
    locks_ = -1;
  }
  while (!queue_.empty() && !kb.Full()) {
    uint16_t key = queue_.front();
    if (!kb.Store(key)) break;
    queue_.pop_front();
    // The BIOS toggles the insert state with the Ins key.
    if (key == bios_key::kIns) kb.SetShiftFlags(kb.ShiftFlags() ^ pc::shift::kInsert);
  }
}

void ListenConsole::Present(pc::Video& video) {
  if (attached_.fd < 0) return;
  Show(ScreenSnapshot::Of(video));
}

void ListenConsole::Show(const ScreenSnapshot& s) {
  if (attached_.fd < 0) return;
  if (!sent_ || tones_ != last_tones_ || !SameScreen(s, last_)) {
    wire::Screen screen{s, tone_hz_, tones_};
    attached_.screen.clear();
    wire::AppendScreen(attached_.screen, screen);
    last_ = s;
    last_tones_ = tones_;
    sent_ = true;
  }
  Flush(attached_);
}

void ListenConsole::Tone(int hz) {
  if (hz > 0 && tone_hz_ == 0) ++tones_;
  tone_hz_ = uint16_t(std::max(0, std::min(hz, 0xFFFF)));
}

void ListenConsole::ProgramEnded(pc::Video& video) {
  if (attached_.fd >= 0) {
    Show(ScreenSnapshot::Of(video));
    wire::AppendFrame(attached_.screen, wire::Type::kEnded, "");
    Flush(attached_);
  }
  Close();
}

void ListenConsole::SysopMessage(std::string_view cp437_line) {
  if (!options_.messages) return;
  std::string line = SysopLineUtf8(cp437_line) + "\n";
  std::fwrite(line.data(), 1, line.size(), options_.messages);
  std::fflush(options_.messages);
}

}  // namespace host
