/*
 * Runs programs for the probes and measures them from outside, over a loopback connection and
 * through /proc. A run copies the BBS folder, connects two sockets, forks a launcher that in turn
 * forks the program, talks to it through the caller's socket, and ends with the launcher's report
 * on how the program died. Every fork is entered in a fixed table of launcher pids and scratch
 * folders in a second one, both shared with the exit and signal handlers. Reap must follow each
 * Start, since it closes the report pipe and frees the table slot.
 */
#include "bench/proc/proc_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "common/programs.h"

namespace fs = std::filesystem;

namespace proc {

namespace {

// Pids of live children, for the clean-up; a slot is 0 once reaped. A fixed
// array, so the signal handler reads it without allocating.
constexpr size_t kMaxChildren = 8192;
std::array<volatile pid_t, kMaxChildren> children{};

void Remember(pid_t pid) {
  for (auto& slot : children)
    if (slot == 0) {
      slot = pid;
      return;
    }
}

// Called by Reap after the launcher has been waited for, so that a later KillAll does not signal
// some other process that has been given the same number.
void Forget(pid_t pid) {
  for (auto& slot : children)
    if (slot == pid) slot = 0;
}

// The table holds launchers, not the measured programs; proc_launch asks for SIGKILL on its
// parent's death, so each program falls with its launcher. The test for more than 0 matters:
// kill(0, ...) would signal the probe's own process group.
void KillAll() {
  for (auto& slot : children)
    if (slot > 0) kill(slot, SIGKILL);
}

// Scratch directories to remove when a signal ends the probe, also in
// fixed storage.
constexpr size_t kMaxScratch = 4;
// A slot whose first character is 0 is free.
char scratch_dirs[kMaxScratch][4096];

// Kills first, then removes the folders, and last dies of the same signal so that the probe's
// parent sees the true cause. That path does not go through std::exit, so AtExit does not run and
// the folders have to go here.
void OnSignal(int sig) {
  KillAll();
  // fork, exec and waitpid are safe in a signal handler; remove_all is not.
  for (auto& dir : scratch_dirs)
    if (dir[0]) {
      const pid_t rm = fork();
      if (rm == 0) {
        execl("/bin/rm", "rm", "-rf", dir, static_cast<char*>(nullptr));
        _exit(127);
      }
      if (rm > 0) waitpid(rm, nullptr, 0);
    }
  // With the default action back in place, the raised signal ends the process instead of entering
  // this handler again.
  signal(sig, SIG_DFL);
  raise(sig);
}

// At exit, also one that cuts a probe short, the scratch folders go too.
void AtExit() {
  KillAll();
  for (auto& dir : scratch_dirs)
    if (dir[0]) {
      std::error_code ec;
      fs::remove_all(dir, ec);
      dir[0] = 0;
    }
}

// Both Scratch and Start call this, whichever comes first; the flag keeps AtExit from being
// registered twice.
void InstallCleanUp() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(AtExit);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) signal(sig, OnSignal);
  signal(SIGPIPE, SIG_IGN);
}

// Reads errno, so call it straight after the failing call. std::exit does not unwind the stack, so
// a caller's Scratch is not destroyed; AtExit removes the folder instead.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "probe: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

// Polls `fd` for input until `deadline`; false when it passed.
bool WaitReadable(int fd, Clock::time_point deadline) {
  for (;;) {
    // Worked out anew on each turn, so an interrupted poll does not extend the wait. The cast
    // drops fractions: with 0.6 ms left the result is 0 and the deadline counts as passed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    const int n = poll(&p, 1, int(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// One read into `got`: bytes read, 0 at the end of the connection, -1 on
// nothing now.
ssize_t ReadSome(int fd, std::string& got) {
  char buf[65536];
  const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n > 0) got.append(buf, size_t(n));
  // A broken connection, such as a reset, is reported like an orderly end, so the read loops stop
  // instead of polling a dead socket. EINTR stays -1 and just leads to another poll.
  if (n < 0 && errno != EAGAIN && errno != EINTR) return 0;
  return n;
}

}  // namespace

Kind KindNamed(const std::string& name) {
  const common::ProgramFacts* facts = common::FindProgram(name);
  auto kind = [facts](const char* demo_bbs, const char* answer, const char* floor_end, const char* floor_exists) {
    return Kind{std::string(facts->name),
                std::string(facts->env_var),
                std::string(facts->bbs_dir),
                demo_bbs,
                answer,
                floor_end,
                floor_exists};
  };
  // The lambda reads `facts` only when called, and that happens only after the pointer has matched
  // one of the two entries, so an unknown name gets to the message without touching it.
  if (facts == &common::kHopkor) return kind("korven", "y", "key", "open");
  if (facts == &common::kHopqz) return kind("qz", "y\r", "cr", "search");
  std::fprintf(stderr, "probe: unknown program %s (hopkor or hopqz)\n", name.c_str());
  std::exit(64);
}

Scratch::Scratch(const std::string& tag) {
  std::string tmpl = (fs::temp_directory_path() / ("hopgate-" + tag + "-XXXXXX")).string();
  // mkdtemp writes the chosen name over the X's in place, so from here on tmpl is the real path.
  if (!mkdtemp(tmpl.data())) Die("mkdtemp");
  path_ = tmpl;
  InstallCleanUp();
  for (auto& dir : scratch_dirs)
    if (!dir[0] && tmpl.size() < sizeof dir) {
      // The size test above leaves room for the terminating zero, which is the + 1 here.
      std::memcpy(dir, tmpl.c_str(), tmpl.size() + 1);
      break;
    }
}

Scratch::~Scratch() {
  for (auto& dir : scratch_dirs)
    if (path_ == dir) dir[0] = 0;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

bool WriteTemplate(const std::string& demo, const Kind& kind, const fs::path& dir) {
  // --listen makes the demo put its caller on COM1; the port itself is not
  // used, since the probes hand the door a connected socket.
  const std::string cmd =
      "'" + demo + "' --bbs " + kind.demo_bbs + " --keep '" + dir.string() + "' --setup-only --listen 2323 >/dev/null";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "probe: %s failed\n", cmd.c_str());
    return false;
  }
  return true;
}

void CopyBbs(const fs::path& templ, const fs::path& dir) {
  std::error_code ec;
  // Leftovers must go: the probes take an existing kHostTemp as proof that the door did its work,
  // and one from an earlier run in the same folder would pass for it.
  fs::remove_all(dir, ec);
  fs::copy(templ, dir, fs::copy_options::recursive, ec);
  if (ec) {
    std::fprintf(stderr, "probe: copying %s: %s\n", templ.c_str(), ec.message().c_str());
    std::exit(1);
  }
}

Connection Connect() {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) Die("socket");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port in `a` is 0, so the kernel picks a free one; getsockname writes it back into `a` for
  // the connect below.
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0 || listen(listener, 1) != 0)
    Die("listen");
  Connection c;
  c.caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // One thread can do both sides, because the kernel completes the handshake from the listen
  // backlog before accept4 is called.
  if (c.caller < 0 || connect(c.caller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Die("connect");
  c.door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (c.door < 0) Die("accept");
  close(listener);
  const int one = 1;
  setsockopt(c.caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  setsockopt(c.door, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return c;
}

namespace {
fs::path floor_dir;

// A pipe read may return less than a whole record, so it goes on until all n values are in. False
// also means the launcher went away without writing its record.
bool ReadRecord(int fd, int64_t* values, size_t n) {
  size_t done = 0;
  char* out = reinterpret_cast<char*>(values);
  while (done < n * sizeof *values) {
    const ssize_t got = read(fd, out + done, n * sizeof *values - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += size_t(got);
  }
  return true;
}

// proc_launch stamps its records with CLOCK_MONOTONIC, which is steady_clock on Linux, so these
// times can be subtracted from Clock::now().
Clock::time_point FromNs(int64_t ns) { return Clock::time_point(std::chrono::nanoseconds(ns)); }
}  // namespace

// Made absolute because Start changes directory before it executes the launcher.
void SetFloorDir(const fs::path& dir) { floor_dir = fs::canonical(dir); }
fs::path FloorProgram(const std::string& name) { return floor_dir / name; }

// Two forks happen: this one becomes proc_launch, which forks the program itself and sends back
// its pid. argv[0] has to be a path, since the launcher uses execv and searches no PATH.
Child Start(const std::vector<std::string>& argv, const fs::path& cwd,
            const std::vector<std::pair<std::string, std::string>>& env, int door_fd, const fs::path& log) {
  InstallCleanUp();
  // Everything the child needs is made before the fork.
  const std::string launcher = FloorProgram("proc_launch").string();
  // "4" tells the launcher which fd takes its records; it must match the dup2 onto 4 in the child.
  std::vector<char*> args{const_cast<char*>(launcher.c_str()), const_cast<char*>("4")};
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  int report[2];
  if (log_fd < 0 || null_fd < 0 || pipe2(report, O_CLOEXEC) != 0) Die("open " + log.string());
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Had the parent died before the prctl, the death signal would never come; a changed parent
    // pid shows that case.
    if (getppid() != parent) _exit(127);
    // An ignored SIGPIPE would survive exec and change how the program behaves. Until exec,
    // OnSignal in this copy would also kill the other nodes' launchers.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    // fds 0 to 4 in order; a source fd below 5 would be overwritten first,
    // so each goes up out of the way.
    const int line = fcntl(door_fd, F_DUPFD, 10), rep = fcntl(report[1], F_DUPFD, 10);
    if (line < 0 || rep < 0 || dup2(null_fd, 0) < 0 || dup2(log_fd, 1) < 0 || dup2(log_fd, 2) < 0 ||
        dup2(line, 3) < 0 || dup2(rep, 4) < 0)
      _exit(127);
    // The copies made at 10 and above carry no close-on-exec flag, so they are closed here. Fds 0
    // to 4 come from dup2, which leaves that flag off, and so pass through exec.
    close_range(5, ~0U, 0);
    execv(args[0], args.data());
    _exit(127);
  }
  Remember(pid);
  close(log_fd);
  close(null_fd);
  // A copy kept here would hold the connection open, and the caller would never see its end.
  close(door_fd);
  // Needed for the read below: with a write end open in this process, a launcher that fails would
  // leave it blocked for good.
  close(report[1]);
  Child c;
  c.launcher = pid;
  c.report = report[0];
  int64_t started[2];
  // Fails only when the launcher itself does not get as far as its report. A program that cannot
  // be executed shows up later, as exit code 127 from Reap.
  if (!ReadRecord(c.report, started, 2)) {
    std::fprintf(stderr, "probe: %s did not start %s\n", launcher.c_str(), argv[0].c_str());
    std::exit(1);
  }
  c.pid = pid_t(started[0]);
  c.forked = FromNs(started[1]);
  return c;
}

Ended Reap(Child& child) {
  Ended e;
  int64_t ended[4];
  // Blocks without a time limit until the program ends, so a caller that has given up on it sends
  // a signal first. A program killed by SIGKILL, 9, gives code 137; with no record the code stays
  // -1.
  if (ReadRecord(child.report, ended, 4)) {
    const int status = int(ended[0]);
    e.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    e.killed_by = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    e.at = FromNs(ended[1]);
    e.maxrss_kib = long(ended[2]);
    e.cpu_ns = ended[3];
  } else {
    e.at = Clock::now();
  }
  close(child.report);
  while (waitpid(child.launcher, nullptr, 0) < 0 && errno == EINTR) {
  }
  Forget(child.launcher);
  child.report = -1;
  return e;
}

void KillAllChildren() {
  KillAll();
  for (auto& slot : children)
    if (slot > 0) {
      waitpid(slot, nullptr, 0);
      slot = 0;
    }
}

// `want` counts what `got` already holds: with 100 bytes in it, 101 waits for one more. A read
// takes whatever is there, so `got` can end up longer than `want`.
bool ReadBytes(int fd, std::string& got, size_t want, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (got.size() < want) {
    const ssize_t n = ReadSome(fd, got);
    if (n == 0) return false;
    if (n < 0 && !WaitReadable(fd, deadline)) return false;
  }
  return true;
}

// The quiet time starts again after each read, so `timeout` limits only the wait for the first
// byte. CaptureDoor uses 500 ms: a longer pause within the prompt would end the capture there.
void ReadQuiet(int fd, std::string& got, std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  if (!WaitReadable(fd, Clock::now() + timeout)) return;
  for (;;) {
    const ssize_t n = ReadSome(fd, got);
    if (n == 0) return;
    if (n < 0 && !WaitReadable(fd, Clock::now() + quiet)) return;
  }
}

bool ReadToEnd(int fd, std::string& got, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const ssize_t n = ReadSome(fd, got);
    if (n == 0) return true;
    if (n < 0 && !WaitReadable(fd, deadline)) return false;
  }
}

void WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Gives up silently; callers notice from the missing reply or the exit code.
      return;
    }
    done += size_t(n);
  }
}

Memory MemoryOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  Memory m;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name;
    long kib = 0;
    // A line such as "Pss: 812 kB" gives the name with its colon and 812. Lines of another shape
    // match none of the names, and a process that is gone leaves the figures at 0.
    fields >> name >> kib;
    if (name == "Rss:") m.rss = kib;
    if (name == "Pss:") m.pss = kib;
    if (name == "Private_Clean:" || name == "Private_Dirty:") m.private_kib += kib;
  }
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) m.hwm = std::atol(line.c_str() + 6);
  return m;
}

// Gives 0 when the file cannot be read, for instance after the process was reaped, so take both
// readings of a difference while it lives.
long long CpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = 0;
  in >> ns;
  return ns;
}

std::vector<std::pair<std::string, std::string>> EnvOf(const Kind& kind) { return {{kind.env_name, kind.env_value}}; }

std::vector<std::string> DoorArgs(const fs::path& door, const std::string& selector) {
  return {door.string(), "--com", "1=fd:3", "1", selector, kDosLogon, kDosTemp};
}

bool CaptureDoor(const Kind& kind, const fs::path& door, const std::string& design, const fs::path& templ,
                 const fs::path& scratch, Capture& out) {
  using namespace std::chrono_literals;
  const fs::path bbs = scratch / "capture";
  CopyBbs(templ, bbs);
  const Connection c = Connect();
  Child child = Start(DoorArgs(door, design), bbs, EnvOf(kind), c.door, bbs / "door.log");
  ReadQuiet(c.caller, out.prompt, 500ms, 10s);
  WriteAll(c.caller, kind.answer);
  const bool ended = ReadToEnd(c.caller, out.closing, 10s);
  // Without this, Reap would wait for a program that may never end.
  if (!ended) kill(child.pid, SIGTERM);
  const int code = Reap(child).code;
  close(c.caller);
  if (out.prompt.empty() || !ended || code != 0 || !fs::exists(bbs / kHostTemp)) {
    std::fprintf(stderr, "probe: the capture run of %s failed (exit code %d, %zu bytes of prompt); it said:\n",
                 door.c_str(), code, out.prompt.size());
    std::ifstream log(bbs / "door.log");
    std::string line;
    while (std::getline(log, line)) std::fprintf(stderr, "  %s\n", line.c_str());
    return false;
  }
  out.prompt_file = scratch / "prompt.bin";
  out.closing_file = scratch / "closing.bin";
  // The temporary stream closes at the end of the statement, so the file is complete before a
  // floor program opens it.
  std::ofstream(out.prompt_file, std::ios::binary) << out.prompt;
  std::ofstream(out.closing_file, std::ios::binary) << out.closing;
  return true;
}

std::vector<std::string> FloorPromptArgs(const Capture& capture, const Kind& kind) {
  return {FloorProgram("floor_prompt").string(),
          "3",
          capture.prompt_file.string(),
          capture.closing_file.string(),
          kind.floor_end,
          kHostLogon,
          kHostTemp};
}

Spread SpreadOf(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  const size_t n = samples.size();
  // For 1, 2, 4, 9 the median is (2 + 4) / 2 = 3; for 1, 2, 9 it is the middle one, 2.
  const double median = n % 2 ? samples[n / 2] : (samples[n / 2 - 1] + samples[n / 2]) / 2;
  return {samples.front(), median, samples.back()};
}

void RaiseFileLimit() {
  rlimit r{};
  // A failure is not reported; nodes_probe reads the limit again afterwards and decides by that.
  if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace proc
