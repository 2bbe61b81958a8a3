// Whole-process probe of a sysop key pressed during a long screen: HOPKOR
// runs on the demo's sample BBS with its sysop console on a pty and COM1 on
// a local TCP port (raw, no telnet). The sysop hides the status bar with F10,
// then shows a 1 MiB text file to the caller with Alt-V; while the screen is
// going out, F10 is pressed again and the time until the status bar is back
// on the console's terminal is measured, as is whether that came before the
// end of the screen reached the console.
//   display_keys_probe BUILD_DIR [runs]      (default 7 runs)
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/probe_support.h"

namespace fs = std::filesystem;

namespace {

using probe::Clock;
using probe::Ms;

constexpr size_t kScreenBytes = 1 << 20;
constexpr size_t kKeyAfterBytes = 128 * 1024;  // F10 when the caller has this much
constexpr char kEnd[] = "END-OF-SCREEN";
// Only on the status bar: the screen's lines are made of '#'.
constexpr char kBarText[] = "User:";

// Everything one side has read, kept by a reader thread, with the time of
// each read.
class Stream {
 public:
  explicit Stream(int fd) : fd_(fd), reader_([this] { Read(); }) {}
  ~Stream() {
    done_ = true;
    reader_.join();
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(m_);
    return data_.size();
  }
  // When `want` was first read at or after offset `from`, if it has been.
  std::optional<Clock::time_point> Seen(const std::string& want, size_t from) {
    std::lock_guard<std::mutex> lock(m_);
    const size_t at = data_.find(want, from);
    if (at == std::string::npos) return std::nullopt;
    const size_t end = at + want.size();
    for (const auto& [size, when] : reads_)
      if (size >= end) return when;
    return std::nullopt;
  }
  // Waits up to `seconds` for `want` at or after `from`.
  std::optional<Clock::time_point> WaitFor(const std::string& want, size_t from, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      if (auto t = Seen(want, from)) return t;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
  }
  // Waits until nothing has come for `quiet_ms`.
  void WaitQuiet(int quiet_ms) {
    for (;;) {
      const size_t before = Size();
      std::this_thread::sleep_for(std::chrono::milliseconds(quiet_ms));
      if (Size() == before) return;
    }
  }

 private:
  void Read() {
    char buf[65536];
    while (!done_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      const auto now = Clock::now();
      std::lock_guard<std::mutex> lock(m_);
      data_.append(buf, size_t(n));
      reads_.emplace_back(data_.size(), now);
    }
  }

  int fd_;
  std::mutex m_;
  std::string data_;
  std::vector<std::pair<size_t, Clock::time_point>> reads_;
  std::atomic<bool> done_{false};
  std::thread reader_;
};

struct Result {
  bool ok = false;
  double key_ms = 0;     // F10 -> the status bar on the console
  double before_ms = 0;  // how long before the screen's end reached the console
};

Result OneRun(const fs::path& build, int run) {
  Result result;
  const fs::path root =
      fs::temp_directory_path() / ("display-keys-" + std::to_string(getpid()) + "-" + std::to_string(run));
  const int port = probe::FreePort();
  if (!probe::SetUpDemo(build, root, port, "display_keys_probe")) return result;
  {
    std::ofstream big(root / "BIG.TXT", std::ios::binary);
    const std::string line = std::string(78, '#') + "\r\n";
    for (size_t n = 0; n + line.size() < kScreenBytes; n += line.size()) big << line;
    big << kEnd << "\r\n";
  }

  int master = -1;
  const pid_t pid = probe::StartHopkor(build, root, port, master);
  if (pid < 0) return result;
  auto sysop = [&](const std::string& bytes) {
    if (write(master, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
  };

  const int caller_fd = probe::Connect(port);
  {
    Stream console(master);
    std::optional<Stream> caller;
    if (caller_fd >= 0) caller.emplace(caller_fd);
    if (caller && caller->WaitFor("fAST lOGIN ", 0, 5)) {
      console.WaitQuiet(200);  // the console is up
      sysop("\x1b[21~");       // F10: the status bar goes
      console.WaitQuiet(200);
      sysop("\x1bv");  // Alt-V: the local file view asks for a name
      if (console.WaitFor("filename to view:", 0, 2)) {
        const size_t from_caller = caller->Size();
        // "NS" at the first more prompt: the rest goes out without stops.
        if (write(caller_fd, "ns\r", 3) != 3) std::abort();
        sysop("C:\\BIG.TXT\r");
        const auto give_up = Clock::now() + std::chrono::seconds(10);
        while (caller->Size() < from_caller + kKeyAfterBytes && Clock::now() < give_up)
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        const size_t from_console = console.Size();
        const auto t0 = Clock::now();
        sysop("\x1b[21~");  // F10 during the screen: the status bar comes back
        const auto bar = console.WaitFor(kBarText, from_console, 5);
        const auto end = console.WaitFor(kEnd, from_console, 10);
        if (bar && end) {
          result.ok = true;
          result.key_ms = Ms(t0, *bar);
          result.before_ms = Ms(*bar, *end);
        }
        sysop("\r");  // the pause after the screen
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sysop("\r");  // the prompt takes Enter and the door ends
      }
    }
    probe::StopDoor(pid);
  }
  if (caller_fd >= 0) close(caller_fd);
  close(master);
  fs::remove_all(root);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: display_keys_probe BUILD_DIR [runs]\n");
    return 2;
  }
  const fs::path build = fs::absolute(argv[1]);
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  std::vector<double> key_ms;
  int code = 0;
  for (int run = 0; run < runs; ++run) {
    const Result r = OneRun(build, run);
    if (!r.ok) {
      std::fprintf(stderr, "display_keys_probe: run %d did not go as expected\n", run + 1);
      code = 1;
      continue;
    }
    std::printf("run %d: F10 answered after %.2f ms, %.2f ms before the screen's end\n", run + 1, r.key_ms,
                r.before_ms);
    // Answered only with the screen's end: the same console update shows both.
    if (r.before_ms < 20) code = 1;
    key_ms.push_back(r.key_ms);
  }
  if (!key_ms.empty()) {
    std::sort(key_ms.begin(), key_ms.end());
    std::printf("F10 during a 1 MiB screen: %zu runs, median %.2f ms, max %.2f ms (the goal is 50 ms)\n", key_ms.size(),
                key_ms[key_ms.size() / 2], key_ms.back());
  }
  return code;
}
