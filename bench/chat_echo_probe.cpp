// Whole-process probe of the line chat's echo: HOPKOR runs on the demo's
// sample BBS with its sysop console on a pty and its COM1 on a local TCP
// port (raw, no telnet). The sysop presses F1, then keys are typed one at a
// time, at the console and by the caller, and the time until each key's
// echo reaches the caller's socket is measured.
//   chat_echo_probe BUILD_DIR [keys]      (default 200 keys each side)
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/probe_support.h"

namespace fs = std::filesystem;

namespace {

using probe::Clock;
using probe::Connect;
using probe::Ms;

// Reads the socket until `want` has arrived (after what was read before);
// false after two seconds without it.
bool ReadUntil(int fd, std::string& seen, const std::string& want) {
  const auto end = Clock::now() + std::chrono::seconds(2);
  const size_t from = seen.size();
  while (seen.find(want, from) == std::string::npos) {
    const int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, size_t(n));
  }
  return true;
}

void Report(const char* what, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  std::printf("%s: %zu keys, median %.3f ms, 99th %.3f ms, max %.3f ms\n", what, ms.size(), ms[ms.size() / 2],
              ms[ms.size() * 99 / 100], ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: chat_echo_probe BUILD_DIR [keys]\n");
    return 2;
  }
  const fs::path build = fs::absolute(argv[1]);
  const int keys = argc > 2 ? std::atoi(argv[2]) : 200;
  const fs::path root = fs::temp_directory_path() / ("chat-echo-" + std::to_string(getpid()));
  const int port = probe::FreePort();
  if (!probe::SetUpDemo(build, root, port, "chat_echo_probe")) return 1;

  int master = -1;
  const pid_t pid = probe::StartHopkor(build, root, port, master);
  if (pid < 0) return 1;
  // The sysop's screen is drawn on the pty: keep reading it so the door
  // never waits on a full terminal.
  std::atomic<bool> done{false};
  std::thread drain([&] {
    char buf[4096];
    while (!done) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 50) > 0 && read(master, buf, sizeof buf) <= 0) break;
    }
  });
  auto sysop = [&](const std::string& bytes) {
    if (write(master, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
  };

  int code = 1;
  const int caller = Connect(port);
  std::string seen;
  std::vector<double> sysop_ms, caller_ms;
  if (caller >= 0 && ReadUntil(caller, seen, "fAST lOGIN ")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the console is up
    sysop("\x1bOP");                                              // F1
    if (ReadUntil(caller, seen, "chat, Demo Caller.")) {
      code = 0;
      for (int i = 0; i < keys && code == 0; ++i) {
        // Letters that the colour sequences around each echo never hold.
        const std::string key(1, "abcdefghijklnopqrstuvwxyz"[i % 25]);
        const auto t0 = Clock::now();
        sysop(i % 40 == 39 ? "\r" : key);
        if (!ReadUntil(caller, seen, i % 40 == 39 ? "\n" : key)) code = 1;
        sysop_ms.push_back(Ms(t0, Clock::now()));
      }
      for (int i = 0; i < keys && code == 0; ++i) {
        const std::string key(1, char('A' + i % 26));
        const auto t0 = Clock::now();
        const std::string typed = i % 40 == 39 ? "\r" : key;
        if (write(caller, typed.data(), 1) != 1) code = 1;
        if (!ReadUntil(caller, seen, i % 40 == 39 ? "\n" : key)) code = 1;
        caller_ms.push_back(Ms(t0, Clock::now()));
      }
      sysop("\x1b");  // ends the chat; the prompt takes Enter and the door ends
    }
  }
  if (code != 0)
    std::fprintf(stderr, "chat_echo_probe: the chat did not go as expected; the caller got %zu bytes\n", seen.size());
  if (code != 0 && std::getenv("CHAT_PROBE_DEBUG")) std::fwrite(seen.data(), 1, seen.size(), stderr);
  Report("sysop key -> caller", sysop_ms);
  Report("caller key -> caller's echo", caller_ms);

  probe::StopDoor(pid);
  done = true;
  drain.join();
  if (caller >= 0) close(caller);
  close(master);
  fs::remove_all(root);
  return code;
}
