// Signals and what they leave behind, each in a child process: the stop
// signals never kill the door on its way out, a killed or crashed door
// leaves the descriptors it shares with its parent and the terminal as they
// were.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "host/consoles/console_tty.h"
#include "host/lines/line.h"
#include "host/stop_signals.h"
#include "pc/runner.h"
#include "tests/host/line_test_support.h"

namespace {

// Runs `body` in a child; its exit code, or 128 + the signal that ended it.
int InChild(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid == 0) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Recurses until the stack is gone.
int Deeper(volatile int* depth) {
  volatile char frame[512];
  *depth = *depth + 1;
  frame[0] = char(*depth);
  if (*depth < 0) return 0;
  return Deeper(depth) + frame[0];
}

TEST(StopSignals, ASecondSignalDuringTheWindDownDoesNotKill) {
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  pid_t pid = fork();
  if (pid == 0) {
    char c;
    {
      host::StopSignals stop(true);
      if (write(to_parent[1], "r", 1) != 1) _exit(4);
      pollfd p{stop.PollFd(), POLLIN, 0};
      poll(&p, 1, 5000);
      try {
        stop.Service(0);
      } catch (const pc::ProgramEnd&) {
      }
      if (stop.Caught() != SIGTERM) _exit(3);
      // The exit chain runs; meanwhile the second signal comes.
      if (write(to_parent[1], "c", 1) != 1 || read(to_child[0], &c, 1) != 1) _exit(4);
    }
    // What the launcher does after the signals are let go: the lines drain.
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  kill(pid, SIGTERM);
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  kill(pid, SIGTERM);
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
}

// The stdio line takes SIGHUP for itself and puts the signal mask back at
// its end; whatever the order in which it and the stop signals end, a stop
// signal that came after the program ended must not kill the process.
TEST(StopSignals, ASignalAfterTheEndOfAStdioRunStaysPending) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  int code = InChild([&] {
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    host::BlockStopSignals();
    std::string error;
    auto line = host::OpenLine("stdio", {}, error);
    if (!line) _exit(3);
    auto stop = std::make_unique<host::StopSignals>(false);
    line->Transmit(reinterpret_cast<const uint8_t*>("y"), 1);
    kill(getpid(), SIGTERM);
    kill(getpid(), SIGHUP);
    stop.reset();
    line.reset();
    kill(getpid(), SIGINT);
    _exit(0);
  });
  EXPECT_EQ(code, 0);
  for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
}

// stdin and stdout belong to the BBS too: a door killed in the middle of a
// stdio run leaves their flags as the BBS set them, and the line still works.
// Pipes are opened again as descriptions of the door's own; a pty master
// (which cannot be: it would make a new pty) is polled.
TEST(LineStdio, AKilledDoorLeavesTheSharedDescriptorsBlocking) {
  for (bool pty : {false, true}) {
    SCOPED_TRACE(pty ? "pty master" : "pipes");
    int door_in, door_out, peer_in, peer_out;  // the door's stdin/stdout; the test's ends
    int in[2], out[2];
    if (pty) {
      ASSERT_EQ(openpty(&door_in, &peer_in, nullptr, nullptr, nullptr), 0);
      termios raw{};
      tcgetattr(peer_in, &raw);
      cfmakeraw(&raw);
      tcsetattr(peer_in, TCSANOW, &raw);
      door_out = door_in;
      peer_out = peer_in;
    } else {
      ASSERT_EQ(pipe(in), 0);
      ASSERT_EQ(pipe(out), 0);
      door_in = in[0];
      peer_out = in[1];
      door_out = out[1];
      peer_in = out[0];
    }
    ASSERT_EQ(write(peer_out, "ok", 2), 2);
    int code = InChild([&] {
      dup2(door_in, STDIN_FILENO);
      dup2(door_out, STDOUT_FILENO);
      std::string error;
      auto line = host::OpenLine("stdio", {}, error);
      if (!line) _exit(3);
      std::string got = linetest::ReceiveBytes(*line, 2);
      line->Transmit(reinterpret_cast<const uint8_t*>(got.data()), got.size());
      linetest::DriveUntil(*line, [&] { return line->QueuedOut() == 0; });
      raise(SIGKILL);
    });
    EXPECT_EQ(code, 128 + SIGKILL);
    for (int fd : {door_in, door_out}) EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "fd " << fd;
    if (!pty) close(door_out);
    char echo[3] = {};
    pollfd p{peer_in, POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 2000), 0);
    EXPECT_EQ(read(peer_in, echo, 2), 2);
    EXPECT_STREQ(echo, "ok");
    close(door_in);
    close(peer_in);
    if (!pty) close(peer_out);
  }
}

// A signal the BBS started the door with ignored ends nothing, and stays
// ignored when the crash handlers go in.
TEST(CrashRestore, AnIgnoredSignalStaysIgnored) {
  int code = InChild([] {
    signal(SIGUSR1, SIG_IGN);
    termios none{};
    int slot = host::RestoreTerminalOnCrash(-1, none);
    struct sigaction usr1 {
    }, usr2{};
    sigaction(SIGUSR1, nullptr, &usr1);
    sigaction(SIGUSR2, nullptr, &usr2);
    host::ForgetTerminal(slot);
    _exit(usr1.sa_handler == SIG_IGN && usr2.sa_handler != SIG_DFL ? 0 : 5);
  });
  EXPECT_EQ(code, 0);
}

// A crash while the terminal is raw (a stdio line on it, or the sysop's
// console) gives the terminal back before the process dies of the signal.
TEST(CrashRestore, AFatalSignalPutsTheTerminalBack) {
  enum class User { kStdioLine, kConsole };
  for (User user : {User::kStdioLine, User::kConsole}) {
    // 0: a stack overflow, whose SIGSEGV has no stack left to run a handler on.
    // Also every other signal whose default action ends the process.
    for (int sig : {SIGSEGV, SIGABRT, SIGQUIT, 0, SIGTRAP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR,
                    SIGRTMIN, SIGRTMAX}) {
      SCOPED_TRACE(std::string(user == User::kConsole ? "console " : "stdio line ") +
                   (sig ? strsignal(sig) : "stack overflow"));
      int master = -1, slave = -1;
      ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
      termios before{};
      ASSERT_EQ(tcgetattr(slave, &before), 0);
      ASSERT_TRUE(before.c_lflag & ICANON);
      int code = InChild([&] {
        close(master);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        std::string error;
        std::unique_ptr<host::HostLine> line;
        host::TtyConsole console({STDIN_FILENO, STDOUT_FILENO});
        if (user == User::kStdioLine) {
          line = host::OpenLine("stdio", {}, error);
          if (!line) _exit(3);
        } else {
          setenv("TERM", "xterm", 1);
          if (!console.Open().empty()) _exit(3);
        }
        termios raw{};
        tcgetattr(STDIN_FILENO, &raw);
        if (raw.c_lflag & ICANON) _exit(4);  // not raw: the test shows nothing
        if (sig == 0) {
          volatile int depth = 0;
          Deeper(&depth);
        }
        raise(sig);
      });
      EXPECT_EQ(code, 128 + (sig ? sig : SIGSEGV));
      termios after{};
      ASSERT_EQ(tcgetattr(slave, &after), 0);
      EXPECT_EQ(after.c_lflag, before.c_lflag);
      EXPECT_EQ(after.c_iflag, before.c_iflag);
      EXPECT_EQ(after.c_oflag, before.c_oflag);
      if (user == User::kConsole) {
        // The alternate screen is left and the cursor shown again.
        std::string seen;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 100) > 0) {
          ssize_t n = read(master, buf, sizeof buf);
          if (n <= 0) break;
          seen.append(buf, size_t(n));
        }
        EXPECT_NE(seen.rfind("\x1b[?1049l"), std::string::npos);
        EXPECT_NE(seen.rfind("\x1b[?25h"), std::string::npos);
      }
      close(master);
      close(slave);
    }
  }
}

}  // namespace
