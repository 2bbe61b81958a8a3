// What the whole-process probes of bench/proc share: the two programs as a
// BBS starts them (a sample BBS folder each, the caller's connected loopback
// socket inherited as fd 3, `--com 1=fd:3`), the floor programs that do the
// same work with nothing else, the children's clean-up, and the figures read
// from /proc.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace proc {

using Clock = std::chrono::steady_clock;

inline double Ms(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// One of the two programs: how its BBS is laid out and how its caller answers.
struct Kind {
  std::string name;          // "hopkor" or "hopqz"
  std::string env_name;      // KORVEN or SYSTEM
  std::string env_value;     // C:\KORVEN or C:\QZ
  std::string demo_bbs;      // hopgate-demo's --bbs
  std::string answer;        // "y", or "y\r" for a line answer
  std::string floor_end;     // floor_prompt's ENDKEY: key or cr
  std::string floor_exists;  // how floor_restore tests for the file: open or search
};

// "hopkor" or "hopqz"; exits with a message for anything else.
Kind KindNamed(const std::string& name);

// The logon file and its temporary name, as the door and as the host see them.
inline constexpr const char* kDosLogon = "C:\\BBS\\WELCOME.BBS";
inline constexpr const char* kDosTemp = "C:\\BBS\\WELCOME.TMP";
inline constexpr const char* kHostLogon = "BBS/WELCOME.BBS";
inline constexpr const char* kHostTemp = "BBS/WELCOME.TMP";

// A scratch directory under TMPDIR, removed with everything in it at the end.
class Scratch {
 public:
  explicit Scratch(const std::string& tag);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes the demo's sample BBS for `kind` (its caller on COM1) into `dir`
// with `demo` (hopgate-demo); false after saying why on stderr.
bool WriteTemplate(const std::string& demo, const Kind& kind, const std::filesystem::path& dir);

// A fresh copy of the template in `dir`.
void CopyBbs(const std::filesystem::path& templ, const std::filesystem::path& dir);

// Both ends of a connected loopback TCP connection (TCP_NODELAY on both):
// the caller's, and the one the door inherits.
struct Connection {
  int caller = -1;
  int door = -1;
};
Connection Connect();

// The directory of the floor programs and proc_launch; the probes find
// them there.
void SetFloorDir(const std::filesystem::path& dir);
std::filesystem::path FloorProgram(const std::string& name);

// A program started through proc_launch: its pid, the launcher's, the
// launcher's report and the moment of the fork.
struct Child {
  pid_t pid = -1;
  pid_t launcher = -1;
  int report = -1;
  Clock::time_point forked;
};

// Starts `argv` in `cwd` with `env` added, the door's end of the connection
// as fd 3, stdin from /dev/null and stdout and stderr into `log`, forked by
// proc_launch. It is killed when this process dies; the parent's copy of
// `door_fd` is closed. Exits with a message when it cannot start.
Child Start(const std::vector<std::string>& argv, const std::filesystem::path& cwd,
            const std::vector<std::pair<std::string, std::string>>& env, int door_fd, const std::filesystem::path& log);

// How a child ended: its exit code (128 + signal when killed), when it was
// reaped, its peak resident set and the CPU it used (user + system, wait4).
struct Ended {
  int code = -1;
  int killed_by = 0;  // the signal it died of, 0 when it exited
  Clock::time_point at;
  long maxrss_kib = 0;
  int64_t cpu_ns = 0;
};
Ended Reap(Child& child);

// Every started child that is not yet reaped is killed on exit and on
// SIGINT, SIGTERM and SIGHUP.
void KillAllChildren();

// Reads from `fd` until `want` bytes in all are in `got`, the connection
// ends, or `timeout` passes; true when they came.
bool ReadBytes(int fd, std::string& got, size_t want, std::chrono::milliseconds timeout);
// Reads until nothing more comes for `quiet` (after the first byte, which
// may take up to `timeout`).
void ReadQuiet(int fd, std::string& got, std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);
// Reads until the peer closes the connection or `timeout` passes; true at
// the end of the connection.
bool ReadToEnd(int fd, std::string& got, std::chrono::milliseconds timeout);
void WriteAll(int fd, const std::string& bytes);

// Memory of a live process in KiB: Rss, Pss and Private_Clean +
// Private_Dirty from /proc/PID/smaps_rollup, and its peak so far (VmHWM).
struct Memory {
  long rss = 0, pss = 0, private_kib = 0, hwm = 0;
};
Memory MemoryOf(pid_t pid);

// CPU time a process has used so far, in ns (first field of schedstat).
long long CpuNs(pid_t pid);

// The environment variable that finds the BBS, and the door's command line
// as a BBS gives it (COM1 on the inherited fd 3, node 1).
std::vector<std::pair<std::string, std::string>> EnvOf(const Kind& kind);
std::vector<std::string> DoorArgs(const std::filesystem::path& door, const std::string& selector);

// What the door sends its caller on a prompt run before the answer and after
// it, and the files that hold them for floor_prompt.
struct Capture {
  std::string prompt, closing;
  std::filesystem::path prompt_file, closing_file;
};
// Runs the door's prompt run once on a copy of `templ` in `scratch`,
// answers it "y" and keeps its bytes; false after saying why on stderr.
bool CaptureDoor(const Kind& kind, const std::filesystem::path& door, const std::string& design,
                 const std::filesystem::path& templ, const std::filesystem::path& scratch, Capture& out);
// floor_prompt's command line for those bytes.
std::vector<std::string> FloorPromptArgs(const Capture& capture, const Kind& kind);

// min, median and max of the samples (all 0 when there are none).
struct Spread {
  double min = 0, median = 0, max = 0;
};
Spread SpreadOf(std::vector<double> samples);

// Lifts the limit of open files to its hard maximum.
void RaiseFileLimit();

}  // namespace proc
