// What /proc says of a child process, for tests and probes that signal it.
#pragma once
#include <sys/types.h>

#include <csignal>
#include <fstream>
#include <string>

namespace rig {

// Whether `pid` has `sig` blocked: a door blocks its stop signals first
// thing, so before that (in the loader, in the C++ run-time's start-up) any
// program dies of them.
inline bool SignalBlocked(pid_t pid, int sig = SIGTERM) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "SigBlk:") {
      std::string hex;
      in >> hex;
      return std::stoull(hex, nullptr, 16) & (1ull << (sig - 1));
    }
  }
  return false;
}

}  // namespace rig
