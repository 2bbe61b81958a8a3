// Whole-process probe of the line chat's echo: HOPKOR runs on the demo's
// sample BBS with its sysop console on a pty and its COM1 on a local TCP
// port (raw, no telnet). The sysop presses F1, then keys are typed one at a
// time, at the console and by the caller, and the time until each key's
// echo reaches the caller's socket is measured.
//   chat_echo_probe BUILD_DIR [keys]      (default 200 keys each side)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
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

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

int FreePort() {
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

int Connect(int port) {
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

double Ms(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: chat_echo_probe BUILD_DIR [keys]\n");
    return 2;
  }
  const fs::path build = fs::absolute(argv[1]);
  const int keys = argc > 2 ? std::atoi(argv[2]) : 200;
  const fs::path hopkor = build / "apps/hopkor/hopkor", demo = build / "tools/demo/hopgate-demo";
  const fs::path root = fs::temp_directory_path() / ("chat-echo-" + std::to_string(getpid()));
  const int port = FreePort();
  const std::string setup =
      demo.string() + " --keep " + root.string() + " --setup-only --listen " + std::to_string(port) + " >/dev/null";
  if (std::system(setup.c_str()) != 0) {
    std::fprintf(stderr, "chat_echo_probe: %s failed\n", setup.c_str());
    return 1;
  }

  winsize ws{};
  ws.ws_row = 30;
  ws.ws_col = 90;
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
  if (pid < 0) return 1;
  if (pid == 0) {
    if (chdir(root.c_str()) != 0) _exit(127);
    setenv("KORVEN", "C:\\KORVEN", 1);
    setenv("TERM", "xterm-256color", 1);
    const std::string com = "1=listen:127.0.0.1:" + std::to_string(port);
    execl(hopkor.c_str(), hopkor.c_str(), "--com", com.c_str(), "--telnet", "off", "1", "4", "C:\\BBS\\WELCOME.BBS",
          "C:\\BBS\\WELCOME.TMP", static_cast<char*>(nullptr));
    _exit(127);
  }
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

  int status = 0;
  for (int i = 0; i < 100 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
  }
  done = true;
  drain.join();
  if (caller >= 0) close(caller);
  close(master);
  fs::remove_all(root);
  return code;
}
