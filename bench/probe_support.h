// What the whole-process probes share: a free local TCP port, a caller's
// connection to it, the demo's sample BBS set up in a folder, HOPKOR started
// there with its sysop console on a pty and COM1 listening on the port (raw,
// no telnet), and the door's end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace probe {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

inline int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  int port = ntohs(a.sin_port);
  close(s);
  return port;
}

// Connects to the local port, trying for five seconds; -1 if it never
// answered.
inline int Connect(int port) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      return s;
    }
    close(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return -1;
}

// Sets up the demo's sample BBS in `root` with COM1 on `port`; says so on
// stderr, under the probe's name, when that failed.
inline bool SetUpDemo(const std::filesystem::path& build, const std::filesystem::path& root, int port,
                      const char* probe_name) {
  const std::filesystem::path demo = build / "tools/demo/hopgate-demo";
  const std::string setup =
      demo.string() + " --keep " + root.string() + " --setup-only --listen " + std::to_string(port) + " >/dev/null";
  if (std::system(setup.c_str()) != 0) {
    std::fprintf(stderr, "%s: %s failed\n", probe_name, setup.c_str());
    return false;
  }
  return true;
}

// Starts HOPKOR in `root` on a 90x30 pty, COM1 listening on `port`; returns
// its pid (below 0 when the fork failed) and the pty's master in `master`.
inline pid_t StartHopkor(const std::filesystem::path& build, const std::filesystem::path& root, int port, int& master) {
  const std::filesystem::path hopkor = build / "apps/hopkor/hopkor";
  winsize ws{};
  ws.ws_row = 30;
  ws.ws_col = 90;
  master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid == 0) {
    if (chdir(root.c_str()) != 0) _exit(127);
    setenv("KORVEN", "C:\\KORVEN", 1);
    setenv("TERM", "xterm-256color", 1);
    const std::string com = "1=listen:127.0.0.1:" + std::to_string(port);
    execl(hopkor.c_str(), hopkor.c_str(), "--com", com.c_str(), "--telnet", "off", "1", "4", "C:\\BBS\\WELCOME.BBS",
          "C:\\BBS\\WELCOME.TMP", static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// Gives the door two seconds to end by itself, then ends it.
inline void StopDoor(pid_t pid) {
  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
}

}  // namespace probe
