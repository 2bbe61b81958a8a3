// hopgate-attach PATH: shows a headless node's screen (--console
// listen:PATH) in this terminal as --console tty would, and sends the sysop's
// keys to it. Ctrl-] then q detaches and leaves the node running.
// hopgate-attach --list DIR: the live console sockets of a folder.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/version.h"
#include "host/consoles/console_tty.h"
#include "host/consoles/console_wire.h"
#include "host/consoles/keys.h"
#include "host/options.h"
#include "pc/keyboard.h"

namespace {

namespace wire = host::wire;

constexpr const char* kName = "hopgate-attach";
// Ctrl-] starts a command for the attach program itself, with a hint on the
// last row: q detaches, a second Ctrl-] sends Ctrl-] to the node, any other
// key is dropped.
const uint16_t kCommandKey = host::AsciiKey(0x1D);
// A node takes a connection and says hello within this; one that does not
// (a stopped node, a socket whose backlog is full, a fake) is not answering.
constexpr std::chrono::milliseconds kAnswerTime{1000};
constexpr const char* kNotAnsweringText = "not answering";

using Deadline = std::chrono::steady_clock::time_point;

int MsLeft(Deadline deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return int(std::max<int64_t>(0, left.count()));
}

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_resized = 0;

void OnStop(int) { g_stop = 1; }
void OnResize(int) { g_resized = 1; }

// Signals that end a wait (no SA_RESTART), so they are seen at once.
void Catch(int sig, void (*handler)(int)) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// Why no connection came.
enum class Refused { kNo, kGone, kForeign, kNotAnswering, kOther };

// Connects to a console socket of this user or root, served by a node of
// this user or root: another user's could be a fake that reads the sysop's
// keys. -1 with `error` (what is wrong with the socket) and `why` set when
// none answers by the deadline or the socket is not to be trusted.
int Connect(const std::string& path, Deadline deadline, std::string& error, Refused& why) {
  why = Refused::kOther;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) {
    int err = errno;
    error = err == ENOENT ? "no such console socket" : std::strerror(err);
    return -1;
  }
  if (!S_ISSOCK(st.st_mode)) {
    error = "not a socket";
    return -1;
  }
  if (!wire::TrustedUser(st.st_uid)) {
    why = Refused::kForeign;
    error = "another user's socket (uid " + std::to_string(st.st_uid) + "), not attached";
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) {
    error = "not a usable socket path";
    return -1;
  }
  std::memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // A Unix socket's connect waits while the node's backlog is full, and a
  // non-blocking one fails at once rather than completing later: the wait
  // is bounded by the send timeout, which Linux applies to it.
  int r = -1, err = ETIMEDOUT;
  for (int ms; r != 0 && (ms = MsLeft(deadline)) > 0;) {
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    r = setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (r == 0) r = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    err = errno;
    if (r != 0 && err != EINTR && err != EAGAIN) break;
  }
  // The keys later wait for room as before.
  const timeval no_timeout{};
  if (r == 0 && setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &no_timeout, sizeof no_timeout) != 0) {
    r = -1;
    err = errno;
  }
  if (r != 0) {
    ::close(fd);
    if (err == ECONNREFUSED) {
      why = Refused::kGone;
      error = "no node serves its console there any more";
    } else if (err == EAGAIN || err == EINTR || err == ETIMEDOUT) {
      why = Refused::kNotAnswering;
      error = kNotAnsweringText;
    } else {
      error = std::strerror(err);
    }
    return -1;
  }
  uid_t peer = 0;
  if (!wire::PeerUser(fd, peer) || !wire::TrustedUser(peer)) {
    ::close(fd);
    why = Refused::kForeign;
    error = "served by another user (uid " + std::to_string(peer) + "), not attached";
    return -1;
  }
  why = Refused::kNo;
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Reads the node's hello, by the deadline; "" or why the socket is no
// node's console (kNotAnsweringText when nothing came in time).
std::string NodeHello(int fd, wire::FrameReader& reader, std::vector<wire::Frame>& frames, Deadline deadline,
                      wire::Hello& hello) {
  uint8_t buf[4096];
  while (frames.empty()) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, MsLeft(deadline));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return kNotAnsweringText;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "the node closed the socket";
    if (!reader.Feed(buf, size_t(n), frames)) return "what answers on the socket is no node's console";
  }
  if (frames.front().type != wire::Type::kHello || !wire::ParseHello(frames.front().payload, hello))
    return "what answers on the socket is no node's console";
  frames.erase(frames.begin());
  if (hello.version != wire::kVersion)
    return "the node speaks console version " + std::to_string(hello.version) + ", this " + kName + " speaks " +
           std::to_string(wire::kVersion);
  return "";
}

int List(const std::string& dir) {
  std::error_code ec;
  std::vector<std::filesystem::path> sockets;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::error_code type_ec;
    if (entry.is_socket(type_ec)) sockets.push_back(entry.path());
  }
  if (ec) {
    std::fprintf(stderr, "%s: %s: %s\n", kName, dir.c_str(), ec.message().c_str());
    return 1;
  }
  std::sort(sockets.begin(), sockets.end());
  for (const auto& path : sockets) {
    // Names in the folder and the hello are another's text: shown printable.
    std::string shown = wire::Printable(path.string());
    const Deadline deadline = std::chrono::steady_clock::now() + kAnswerTime;
    std::string error, what;
    Refused why_not;
    int fd = Connect(path.string(), deadline, error, why_not);
    if (fd >= 0) {
      // Only the node's hello is read: a probe says no hello back, so it
      // never takes over from a sysop who is attached.
      wire::FrameReader reader(wire::FromNode);
      std::vector<wire::Frame> frames;
      wire::Hello hello;
      std::string why = NodeHello(fd, reader, frames, deadline, hello);
      ::close(fd);
      if (why.empty())
        what = wire::Printable(hello.who);
      else if (why == kNotAnsweringText)
        what = kNotAnsweringText;
    } else if (why_not == Refused::kForeign) {
      what = "another user's socket";
    } else if (why_not == Refused::kNotAnswering) {
      what = kNotAnsweringText;
    }
    // Nothing for a socket left behind by a node that is gone.
    if (!what.empty()) std::printf("%s\t%s\n", shown.c_str(), what.c_str());
  }
  return 0;
}

std::optional<uint8_t> ParseLocks(const std::string& list) {
  uint8_t locks = 0;
  std::string word;
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i < list.size() && list[i] != ',') {
      word += char(std::tolower(static_cast<unsigned char>(list[i])));
      continue;
    }
    if (word == "caps")
      locks |= pc::shift::kCapsLock;
    else if (word == "num")
      locks |= pc::shift::kNumLock;
    else if (word == "scroll")
      locks |= pc::shift::kScrollLock;
    else if (!word.empty())
      return std::nullopt;
    word.clear();
  }
  return locks;
}

int Attach(const std::string& path, std::optional<uint8_t> locks) {
  const std::string where = wire::Printable(path);
  std::string error;
  Refused why_not;
  const Deadline deadline = std::chrono::steady_clock::now() + kAnswerTime;
  int fd = Connect(path, deadline, error, why_not);
  if (fd < 0) {
    std::fprintf(stderr, "%s: %s: %s\n", kName, where.c_str(), error.c_str());
    return 1;
  }
  std::string out;
  wire::AppendHello(out, {wire::kVersion, kName});
  if (locks) wire::AppendLocks(out, *locks);
  wire::FrameReader reader(wire::FromNode);
  std::vector<wire::Frame> frames;
  wire::Hello hello;
  std::string why = SendAll(fd, out) ? NodeHello(fd, reader, frames, deadline, hello) : "the node closed the socket";
  if (!why.empty()) {
    ::close(fd);
    std::fprintf(stderr, "%s: %s: %s\n", kName, where.c_str(), why.c_str());
    return 1;
  }

  host::TtyConsoleOptions options;
  if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO)) {
    options.in_fd = STDIN_FILENO;
    options.out_fd = STDOUT_FILENO;
  }
  host::TtyConsole tty(options);
  if (std::string err = tty.Open(); !err.empty()) {
    ::close(fd);
    std::fprintf(stderr, "%s: %s\n", kName, err.c_str());
    return 1;
  }
  Catch(SIGTERM, OnStop);
  Catch(SIGINT, OnStop);
  Catch(SIGHUP, OnStop);
  Catch(SIGWINCH, OnResize);

  std::optional<host::ScreenSnapshot> shown;
  std::optional<uint16_t> tones;
  bool command = false;
  // The node's screen, with the command's hint on its last row while a
  // command is being typed.
  auto draw = [&] {
    if (!shown) return;
    if (!command) return tty.Draw(*shown);
    host::ScreenSnapshot s = *shown;
    std::string hint = " hopgate-attach: q detaches, Ctrl-] sends a Ctrl-], any other key cancels ";
    hint.resize(size_t(s.columns), ' ');
    s.Write(s.rows - 1, 0, hint, 0x70);
    tty.Draw(s);
  };
  std::vector<uint16_t> keys, send_keys;
  // The node's name as the node gave it, shown printable.
  const std::string who = wire::Printable(hello.who);
  std::string end = "detached from " + where + "; " + who + " runs on";
  int code = 0;
  bool ended = false;
  uint8_t buf[65536];
  for (;;) {
    // What the node has sent: only the latest screen is drawn.
    std::optional<wire::Screen> latest;
    bool stop = false;
    for (const wire::Frame& f : frames) {
      wire::Screen s;
      if (f.type == wire::Type::kScreen && wire::ParseScreen(f.payload, s)) {
        if (tones && s.tones != *tones) {
          tty.Tone(0);
          tty.Tone(s.tone_hz ? s.tone_hz : 1000);
          tty.Tone(0);
        }
        tones = s.tones;
        latest = std::move(s);
      } else if (f.type == wire::Type::kEnded) {
        end = who + " has ended";
        ended = stop = true;
      } else if (f.type == wire::Type::kTaken) {
        end = "another sysop attached to " + where;
        code = 1;
        stop = true;
      } else {
        end = "the node sent what its console never sends";
        code = 1;
        stop = true;
      }
    }
    frames.clear();
    if (latest) {
      shown = std::move(latest->snapshot);
      draw();
    }
    if (stop) break;
    if (g_stop) break;
    if (g_resized) {
      g_resized = 0;
      draw();
    }

    pollfd p[2] = {{fd, POLLIN, 0}, {tty.PollFd(), tty.PollEvents(), 0}};
    int r = poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      end = std::string("poll: ") + std::strerror(errno);
      code = 1;
      break;
    }
    if (p[0].revents) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !reader.Feed(buf, size_t(n), frames)) {
        end = "the node closed its console (" + who + ")";
        code = 1;
        break;
      }
    }
    if (p[1].revents) {
      keys.clear();
      tty.ReadKeys(keys);
      send_keys.clear();
      bool detach = false, was_command = command;
      for (uint16_t k : keys) {
        if (command) {
          command = false;
          if ((k & 0xFF) == 'q' || (k & 0xFF) == 'Q') {
            detach = true;
            break;
          }
          if (k == kCommandKey) send_keys.push_back(k);
        } else if (k == kCommandKey) {
          command = true;
        } else {
          send_keys.push_back(k);
        }
      }
      if (command != was_command) draw();
      if (!send_keys.empty()) {
        out.clear();
        wire::AppendKeys(out, send_keys.data(), send_keys.size());
        if (!SendAll(fd, out)) {
          end = "the node closed its console (" + who + ")";
          code = 1;
          break;
        }
      }
      if (detach) {
        out.clear();
        wire::AppendFrame(out, wire::Type::kDetach, "");
        SendAll(fd, out);
        break;
      }
      if (tty.PollEvents() == 0) break;  // the terminal is gone
    }
  }
  ::close(fd);
  // At the door's end the last screen stays readable, as on the node's own
  // terminal; a detach gives the terminal back as it was.
  if (ended && shown)
    tty.End(*shown);
  else
    tty.Close();
  std::fprintf(stderr, "%s: %s\n", kName, end.c_str());
  return code;
}

int Run(const std::string& path, const std::string& list, const std::string& locks_text) {
  if (!list.empty() && path.empty()) return List(list);
  if (path.empty() || !list.empty()) {
    std::fprintf(stderr, "%s: give PATH or --list DIR (see --help)\n", kName);
    return host::kUsageError;
  }
  std::optional<uint8_t> locks;
  if (!locks_text.empty() && !(locks = ParseLocks(locks_text))) {
    std::fprintf(stderr, "%s: --locks wants caps, num and scroll separated by commas\n", kName);
    return host::kUsageError;
  }
  return Attach(path, locks);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Shows a headless node's screen (hopkor/hopqz --console listen:PATH) in this terminal and sends it "
      "the sysop's keys. Ctrl-] then q detaches; the node runs on."};
  app.name(kName);
  std::string path, list, locks_text;
  app.add_option("PATH", path, "the node's console socket");
  app.add_option("--list", list, "list the live console sockets in DIR, one per line with the node's name")
      ->option_text("DIR");
  app.add_option("--locks", locks_text, "lock states to set on the node: caps,num,scroll (any of them)");
  app.set_version_flag("--version", common::VersionLine(kName));
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: %s (see --help)\n", kName, e.what());
    return host::kUsageError;
  }
  try {
    return Run(path, list, locks_text);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", kName, e.what());
    return 1;
  }
}
