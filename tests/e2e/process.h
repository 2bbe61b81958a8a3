// Child processes for the end-to-end tests: a program with its output in a
// file, or a program on a pseudo terminal that the test reads and types into.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct Spawn {
  std::vector<std::string> argv;
  std::string cwd;
  std::vector<std::string> env;  // NAME=VALUE added to ours
  std::string output;            // file for stdout and stderr; empty = /dev/null
};

class Process {
 public:
  explicit Process(const Spawn& how);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code, or empty when it did not end in time (a signal gives 128 + n).
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Kill(int sig);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// A program on a new pty in raw mode.
class PtyProcess {
 public:
  explicit PtyProcess(const Spawn& how);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  // Reads what the program wrote until `pred(all output so far)` holds or the
  // timeout passes; returns whether it held.
  template <typename Pred>
  bool ReadUntil(Pred pred, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred(output_)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(int(left.count()))) return pred(output_);
    }
    return true;
  }
  void Type(const std::string& bytes);
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Kill(int sig);

 private:
  bool ReadSome(int timeout_ms);
  int master_ = -1;
  pid_t pid_ = -1;
  std::string output_;
  std::optional<int> status_;
};

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort();
// CPU time (ns) a process has used so far, from /proc/<pid>/schedstat.
uint64_t CpuNs(pid_t pid);

}  // namespace e2e
