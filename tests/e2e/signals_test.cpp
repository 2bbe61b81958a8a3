// The built HOPKOR and HOPQZ stopped by SIGTERM, SIGINT, SIGHUP and SIGKILL
// at random moments (early in the run, and just after the caller's answer,
// while the door sends its last output) on stdio,
// listen: and fd: lines. After every run exactly one of the logon file's two
// names exists with its content intact, the exit code is the one the README
// gives for that signal and line, the stdin/stdout pipes and the inherited
// socket the door shared are still blocking, and a pty that served as the
// sysop's terminal has its settings back. No run dies of a signal it did
// not get (an abort from the stop taken in the wrong place).
//
// HOPGATE_SIGNAL_RUNS=N runs N random cases instead of the fixed set (see
// bench/signal_stress.sh); HOPGATE_SIGNAL_SEED fixes the random moments;
// HOPGATE_SIGNAL_HOPKOR and HOPGATE_SIGNAL_HOPQZ run other builds of the programs.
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

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/door_fixture.h"
#include "tests/rig/fixtures.h"
#include "tests/rig/proc_status.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kLogon[] = "the logon screen\r\n";

enum class Door { kHopkor, kHopqz };
enum class Kind { kStdio, kListen, kFd };
enum class Phase { kEarly, kAfterAnswer };

struct Case {
  Door door;
  Kind kind;
  int sig;
  Phase phase;
  bool tty_console;  // the door runs on a pty that is its sysop's terminal
  int delay_us;
  // The BBS starts the door with the stop signals blocked, and the signal
  // comes right after the start, before the program could block them itself.
  bool started_blocked = false;

  std::string Text() const {
    std::ostringstream s;
    s << (door == Door::kHopkor ? "hopkor " : "hopqz ")
      << (kind == Kind::kStdio    ? "stdio"
          : kind == Kind::kListen ? "listen"
                                  : "fd")
      << " " << strsignal(sig) << (phase == Phase::kEarly ? " early" : " after the answer")
      << (tty_console ? " (tty console)" : "") << (started_blocked ? " (started blocked)" : "") << " +" << delay_us
      << " us";
    return s.str();
  }
};

struct Tree {
  rig::TempDir dir;
  explicit Tree(Door door) {
    if (door == Door::kHopkor) {
      rig::KorvenBbs korven;
      korven.config = rig::UartCaller(1, 19200);
      korven.door = {{"LOGONTIME", e2e::ClockNow()}};
      korven.Install(dir);
    } else {
      rig::QuarryBbs quarry;
      quarry.door = rig::QuarryCaller(19200);
      quarry.Install(dir);
    }
    dir.Write("BBS/LOGON.BBS", kLogon);
  }
};

bool Nonblocking(int fd) { return fd >= 0 && (fcntl(fd, F_GETFL) & O_NONBLOCK); }

int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  close(fd);
  return -1;
}

// A listening socket on a free port of 127.0.0.1.
int Listener(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 1) != 0)
    ADD_FAILURE() << "no listening socket";
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

struct Outcome {
  int code = -1;      // exit code, 128 + n for a signal, -1 when it did not end
  int killed_by = 0;  // the signal the process died of, 0 when it exited
  bool renamed = false;
  int names = 0;
  std::string content;
  bool shared_nonblocking = false;  // O_NONBLOCK on a description the door shared
  bool tty_changed = false;
  std::string log;
};

// One run of the door in a fresh tree, stopped as `c` says.
class DoorRun {
 public:
  explicit DoorRun(const Case& c) : c_(c), tree_(c.door) {}

  Outcome Go() {
    Start();
    Outcome o;
    auto started_by = Clock::now() + 3s;
    while (!c_.started_blocked && !rig::SignalBlocked(pid_) && Clock::now() < started_by && !Ended())
      std::this_thread::sleep_for(200us);
    if (c_.phase == Phase::kAfterAnswer) {
      Answer();
    }
    Pause(c_.delay_us);
    if (!status_) kill(pid_, c_.sig);
    auto end_by = Clock::now() + 10s;
    while (!Ended() && Clock::now() < end_by) Drain(5);
    if (!Ended()) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    } else {
      o.code = *status_;
      o.killed_by = killed_by_;
    }
    o.shared_nonblocking = Nonblocking(shared_in_) || Nonblocking(shared_out_) || Nonblocking(socket_copy_);
    if (c_.tty_console) {
      termios after{};
      tcgetattr(master_, &after);
      o.tty_changed =
          after.c_lflag != before_.c_lflag || after.c_iflag != before_.c_iflag || after.c_oflag != before_.c_oflag;
    }
    bool bbs = tree_.dir.Exists("BBS/LOGON.BBS"), tmp = tree_.dir.Exists("BBS/LOGON.TMP");
    o.names = int(bbs) + int(tmp);
    o.renamed = tmp;
    if (o.names == 1) o.content = tree_.dir.Read(bbs ? "BBS/LOGON.BBS" : "BBS/LOGON.TMP");
    if (tree_.dir.Exists("door.log")) o.log = tree_.dir.Read("door.log");
    return o;
  }

  ~DoorRun() {
    for (int fd : {stdin_peer_, stdout_peer_, shared_in_, shared_out_, socket_copy_, caller_, master_, listen_fd_})
      if (fd >= 0) close(fd);
  }

 private:
  void Start() {
    std::string line = "stdio";
    int child_in = -1, child_out = -1, child_socket = -1;
    if (c_.kind == Kind::kStdio) {
      int in[2], out[2];
      if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) std::abort();
      child_in = in[0];
      stdin_peer_ = in[1];
      child_out = out[1];
      stdout_peer_ = out[0];
    } else if (c_.kind == Kind::kListen) {
      // A port that is free now: the door listens on it.
      int probe = Listener(port_);
      close(probe);
      line = "listen:127.0.0.1:" + std::to_string(port_);
    } else {
      int port = 0;
      listen_fd_ = Listener(port);
      caller_ = ConnectTo(port);
      child_socket = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      socket_copy_ = child_socket;
      line = "fd:3";
    }
    const char* program = std::getenv(c_.door == Door::kHopkor ? "HOPGATE_SIGNAL_HOPKOR" : "HOPGATE_SIGNAL_HOPQZ");
    std::vector<std::string> args = {program                    ? program
                                     : c_.door == Door::kHopkor ? HOPGATE_HOPKOR
                                                                : HOPGATE_HOPQZ,
                                     "--console",
                                     c_.tty_console ? "tty" : "none",
                                     "--com",
                                     "1=" + line,
                                     "1",
                                     "4",
                                     "C:\\BBS\\LOGON.BBS",
                                     "C:\\BBS\\LOGON.TMP"};
    std::string log = (tree_.dir / "door.log").string();
    std::string cwd = tree_.dir.path().string();
    // The child is born with the mask it runs the door with.
    sigset_t door_mask, test_mask;
    sigemptyset(&door_mask);
    if (c_.started_blocked)
      for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&door_mask, sig);
    sigprocmask(SIG_BLOCK, &door_mask, &test_mask);
    if (c_.tty_console) {
      winsize ws{25, 80, 0, 0};
      pid_ = forkpty(&master_, nullptr, nullptr, &ws);
    } else {
      pid_ = fork();
    }
    if (pid_ == 0) {
      int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (!c_.tty_console) {
        setsid();
        int null_fd = open("/dev/null", O_RDWR);
        dup2(child_in >= 0 ? child_in : null_fd, 0);
        dup2(child_out >= 0 ? child_out : log_fd, 1);
        dup2(log_fd, 2);
      }
      if (child_socket >= 0) dup2(child_socket, 3);  // dup2 clears close-on-exec
      if (chdir(cwd.c_str()) != 0) _exit(126);
      setenv("KORVEN", "C:\\KORVEN", 1);
      setenv("SYSTEM", "C:\\QZ", 1);
      setenv("TERM", "xterm", 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      // The door must find the stop signals as a BBS leaves them.
      sigprocmask(SIG_SETMASK, &door_mask, nullptr);
      signal(SIGPIPE, SIG_DFL);
      execv(argv[0], argv.data());
      _exit(127);
    }
    sigprocmask(SIG_SETMASK, &test_mask, nullptr);
    // The parent keeps the door's own ends: their flags are what a BBS
    // sharing them would see.
    shared_in_ = child_in;
    shared_out_ = child_out;
    if (c_.tty_console) {
      fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
      tcgetattr(master_, &before_);
    }
  }

  // Waits for the prompt, answers "y" (HOPQZ reads a line).
  void Answer() {
    int reply_fd = c_.kind == Kind::kStdio ? stdin_peer_ : -1;
    auto by = Clock::now() + 5s;
    if (c_.kind == Kind::kListen) {
      while (caller_ < 0 && Clock::now() < by && !Ended()) {
        caller_ = ConnectTo(port_);
        if (caller_ < 0) std::this_thread::sleep_for(2ms);
      }
    }
    if (c_.kind != Kind::kStdio) reply_fd = caller_;
    while (seen_.find("fAST lOGIN") == std::string::npos && Clock::now() < by && !Ended()) Drain(10);
    const std::string answer = c_.door == Door::kHopkor ? "y" : "y\r";
    if (reply_fd >= 0 && !Ended()) (void)!write(reply_fd, answer.data(), answer.size());
  }

  // Reads what the door sends the caller and its terminal, for up to `ms`.
  void Drain(int ms) {
    int from_caller = c_.kind == Kind::kStdio ? stdout_peer_ : caller_;
    pollfd p[2] = {{from_caller, POLLIN, 0}, {master_, POLLIN, 0}};
    if (poll(p, 2, ms) <= 0) return;
    char buf[8192];
    if (p[0].revents) {
      ssize_t n = read(from_caller, buf, sizeof buf);
      if (n > 0) {
        seen_.append(buf, size_t(n));
      } else if (c_.kind != Kind::kStdio) {
        // The door hung up: the caller closes its side as a telnet client does.
        close(caller_);
        caller_ = -1;
      }
    }
    if (p[1].revents && read(master_, buf, sizeof buf) <= 0) {
      // Only the terminal's hang-up at the door's end.
    }
  }

  void Pause(int us) {
    auto until = Clock::now() + std::chrono::microseconds(us);
    while (Clock::now() < until && !Ended()) Drain(0);
  }

  bool Ended() {
    if (status_) return true;
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    killed_by_ = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    return true;
  }

  Case c_;
  Tree tree_;
  pid_t pid_ = -1;
  std::optional<int> status_;
  int killed_by_ = 0;
  int stdin_peer_ = -1, stdout_peer_ = -1;  // the test's ends of the stdio pipes
  int shared_in_ = -1, shared_out_ = -1;    // the door's ends, shared with it
  int socket_copy_ = -1;                    // the test's copy of the inherited socket
  int listen_fd_ = -1, caller_ = -1, port_ = 0;
  int master_ = -1;
  termios before_{};
  std::string seen_;
};

// What the README promises for a signal on a line: the exit code when the
// signal stops the door.
int StoppedCode(const Case& c) {
  if (c.sig == SIGHUP && c.kind == Kind::kStdio) return 0;  // the caller hung up
  return 128 + c.sig;
}

void Check(const Case& c, const Outcome& o) {
  SCOPED_TRACE(c.Text());
  ASSERT_NE(o.code, -1) << "the door did not end; its log:\n" << o.log;
  ASSERT_EQ(o.names, 1) << "both or neither of the logon file's names exist";
  // Exit code 143, not death by signal 15, which a shell shows the same way.
  EXPECT_EQ(o.content, kLogon);
  EXPECT_FALSE(o.shared_nonblocking) << "a descriptor shared with the BBS was left non-blocking";
  if (c.sig != SIGKILL) {
    EXPECT_EQ(o.killed_by, 0) << "died of the default action of " << strsignal(o.killed_by);
    EXPECT_FALSE(o.tty_changed) << "the sysop's terminal was not put back";
  }
  if (c.phase == Phase::kEarly) {
    EXPECT_EQ(o.code, StoppedCode(c)) << o.log;
    EXPECT_FALSE(o.renamed);
  } else {
    // Just after the answer the door may have ended on its own, renaming
    // the file: then its own exit code stands.
    if (o.code == 0 && StoppedCode(c) != 0) {
      EXPECT_TRUE(o.renamed) << "exit code 0 without the rename the answer asked for";
    } else {
      EXPECT_EQ(o.code, StoppedCode(c)) << o.log;
    }
  }
}

int DelayUs(std::mt19937& rng) {
  // Half of the moments fall in the first 2 ms, where the end of the run is.
  return std::uniform_int_distribution<int>(0, 1)(rng) ? std::uniform_int_distribution<int>(0, 2000)(rng)
                                                       : std::uniform_int_distribution<int>(0, 50000)(rng);
}

void EverySignalAtAnyMoment(Door door) {
  const char* seed_env = std::getenv("HOPGATE_SIGNAL_SEED");
  unsigned seed = seed_env ? unsigned(std::strtoul(seed_env, nullptr, 10)) : unsigned(std::random_device{}());
  std::mt19937 rng(seed);
  testing::Test::RecordProperty("seed", std::to_string(seed));
  SCOPED_TRACE("HOPGATE_SIGNAL_SEED=" + std::to_string(seed));
  const int sigs[] = {SIGTERM, SIGINT, SIGHUP, SIGKILL};
  std::vector<Case> cases;
  if (const char* runs = std::getenv("HOPGATE_SIGNAL_RUNS")) {
    for (int i = 0, n = std::atoi(runs); i < n; ++i) {
      Kind kind = Kind(std::uniform_int_distribution<int>(0, 2)(rng));
      bool tty = kind != Kind::kStdio && std::uniform_int_distribution<int>(0, 2)(rng) == 0;
      cases.push_back({door, kind, sigs[std::uniform_int_distribution<int>(0, 3)(rng)],
                       Phase(std::uniform_int_distribution<int>(0, 1)(rng)), tty, DelayUs(rng)});
    }
  } else {
    // Early at any moment; just after the answer, where the door ends on
    // its own within a millisecond or two, three times.
    std::uniform_int_distribution<int> early(0, 50000), end_of_run(0, 1500);
    for (Kind kind : {Kind::kStdio, Kind::kListen, Kind::kFd}) {
      for (int sig : sigs) {
        cases.push_back({door, kind, sig, Phase::kEarly, false, early(rng)});
        for (int i = 0; i < 3; ++i) cases.push_back({door, kind, sig, Phase::kAfterAnswer, false, end_of_run(rng)});
      }
    }
    // The sysop's terminal on a pty, with the lines it can share the run with.
    for (Kind kind : {Kind::kListen, Kind::kFd})
      for (int sig : {SIGTERM, SIGINT, SIGHUP})
        cases.push_back({door, kind, sig, Phase::kAfterAnswer, true, DelayUs(rng)});
    // A signal in the first microseconds of the process, before any code of
    // the program runs, is taken as well when the BBS starts the door with
    // the stop signals blocked.
    for (Kind kind : {Kind::kStdio, Kind::kFd})
      for (int sig : {SIGTERM, SIGINT, SIGHUP}) cases.push_back({door, kind, sig, Phase::kEarly, false, 0, true});
  }
  int stopped = 0, ended = 0;
  for (const Case& c : cases) {
    Outcome o = DoorRun(c).Go();
    Check(c, o);
    (o.code == 0 && c.phase == Phase::kAfterAnswer ? ended : stopped)++;
    if (testing::Test::HasFatalFailure()) return;
  }
  std::printf("%zu runs (seed %u): %d stopped by the signal, %d ended before it came\n", cases.size(), seed, stopped,
              ended);
}

TEST(HopkorSignals, EverySignalAtAnyMomentLeavesTheBbsAsItWas) { EverySignalAtAnyMoment(Door::kHopkor); }

TEST(HopqzSignals, EverySignalAtAnyMomentLeavesTheBbsAsItWas) { EverySignalAtAnyMoment(Door::kHopqz); }

}  // namespace
