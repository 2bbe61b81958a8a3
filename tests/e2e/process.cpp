/*
 * Starts programs as children, either with output going to a file or on a pseudo terminal, and
 * collects their exit codes. Both classes fork, prepare descriptors or terminal in the child and
 * finish in the same exec helper. Waiting goes through one polling helper that stores the result
 * in the object, and the destructors rely on that to kill only a child not yet reaped. Two small
 * helpers pick a TCP port and read CPU time.
 */
#include "tests/e2e/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace e2e {

namespace {

// Runs in the forked child, so failures leave through _exit, which skips the parent's exit
// handlers and unflushed stdio buffers. The directory changes first, so a relative program path is
// resolved there.
[[noreturn]] void Exec(const Spawn& how) {
  if (!how.cwd.empty() && chdir(how.cwd.c_str()) != 0) _exit(126);
  // putenv keeps the pointer, so these strings must stay alive until the exec.
  for (const auto& e : how.env) putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> argv;
  for (const auto& a : how.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  _exit(127);
}

// A child can be reaped only once, so the first result is kept in status and returned on later
// calls. Death by SIGTERM (15) gives 128 + 15 = 143.
std::optional<int> WaitPid(pid_t pid, std::optional<int>& status, std::chrono::milliseconds timeout) {
  if (status) return status;
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid, &st, WNOHANG);
    if (r == pid) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status;
    }
    // Checked after waitpid, so even a zero timeout looks once.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

Process::Process(const Spawn& how) {
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int out = open(how.output.empty() ? "/dev/null" : how.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    setsid();  // no controlling terminal: the door chooses the headless console
    Exec(how);
  }
}

Process::~Process() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::milliseconds(2000));
  }
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) { return WaitPid(pid_, status_, timeout); }
void Process::Kill(int sig) { kill(pid_, sig); }

PtyProcess::PtyProcess(const Spawn& how) {
  winsize ws{25, 80, 0, 0};
  pid_ = forkpty(&master_, nullptr, nullptr, &ws);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) {
    termios t{};
    tcgetattr(0, &t);
    // Raw mode is set before the exec, so typed bytes are neither echoed nor translated by the
    // terminal.
    cfmakeraw(&t);
    tcsetattr(0, TCSANOW, &t);
    Exec(how);
  }
}

PtyProcess::~PtyProcess() {
  if (!status_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    Wait(std::chrono::milliseconds(2000));
  }
  // Closed after the child is reaped, since closing the master hangs up its terminal.
  if (master_ >= 0) close(master_);
}

// False means a timeout, an error or the end of output; on Linux, reading the master fails once
// the other side is closed.
bool PtyProcess::ReadSome(int timeout_ms) {
  pollfd p{master_, POLLIN, 0};
  if (poll(&p, 1, timeout_ms) <= 0) return false;
  char buf[4096];
  ssize_t n = read(master_, buf, sizeof buf);
  if (n <= 0) return false;
  output_.append(buf, size_t(n));
  return true;
}

void PtyProcess::Type(const std::string& bytes) {
  if (write(master_, bytes.data(), bytes.size()) != ssize_t(bytes.size())) throw std::runtime_error("pty write");
}

std::optional<int> PtyProcess::Wait(std::chrono::milliseconds timeout) { return WaitPid(pid_, status_, timeout); }
void PtyProcess::Kill(int sig) { kill(pid_, sig); }

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 lets the kernel choose, and getsockname reads the choice back; on failure the result is
  // 0.
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    a.sin_port = 0;
  close(s);
  return ntohs(a.sin_port);
}

uint64_t CpuNs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  // Stays 0 if the file cannot be read; its first field is the time spent on the CPU.
  uint64_t ns = 0;
  in >> ns;
  return ns;
}

}  // namespace e2e
