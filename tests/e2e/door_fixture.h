// What the end-to-end tests of a door on a listen: line share: waiting for the
// door's port, a telnet caller and its screen, a raw TCP caller, and figures.
#pragma once
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/process.h"
#include "tests/rig/caller_screen.h"

namespace e2e {

// The middle one of an odd number of samples: one slow sample on a loaded
// machine does not decide a timing check.
template <typename T>
T Median(std::vector<T> samples) {
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

inline double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A door on COM1 listening on the port of 127.0.0.1, with no console, run in
// the BBS folder `dir`: its local screen goes to dir/screen.txt, its output to
// dir/door.log, and `args` follow the door's options.
Spawn ListenDoor(const std::string& program, int port, const std::filesystem::path& dir, std::vector<std::string> args,
                 std::vector<std::string> env);

// Waits until something listens on the port of 127.0.0.1 (at most 5 s).
bool WaitForListener(int port);

// A telnet client calling the port of 127.0.0.1.
Spawn Telnet(int port);

// What the door sent, as the telnet client printed it after its banner and
// before its closing line.
std::string DoorBytes(const std::string& telnet_output);

// The caller's screen once `text` has arrived and `quiet` more has passed.
std::unique_ptr<rig::CallerScreen> ScreenAfter(PtyProcess& caller, std::string_view text,
                                               std::chrono::milliseconds timeout, std::chrono::milliseconds quiet);

// The first of the 25 rows holding `needle`, or -1.
int RowOf(const rig::CallerScreen& screen, std::string_view needle);

// The local time of day now, as "HH:MM:SS".
std::string ClockNow();

// A process's resident memory in KiB, from /proc/<pid>/status.
size_t RssKb(pid_t pid);

// A raw TCP caller, for timing and floods.
class TcpCaller {
 public:
  explicit TcpCaller(int port);
  ~TcpCaller();
  TcpCaller(const TcpCaller&) = delete;
  TcpCaller& operator=(const TcpCaller&) = delete;
  bool connected() const { return connected_; }
  // Reads until `needle` has arrived or the timeout passes.
  bool ReadUntil(const std::string& needle, std::chrono::milliseconds timeout);
  void Clear() { got_.clear(); }
  // Sends `chunk` repeatedly until `total` bytes went out or `limit` passed;
  // returns the bytes sent.
  size_t SendFor(const std::string& chunk, size_t total, std::chrono::milliseconds limit);
  void Send(const std::string& s);
  // Closes the connection: the caller hangs up.
  void HangUp();

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string got_;
};

}  // namespace e2e
