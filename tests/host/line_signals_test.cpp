// The signals that stop a door (the BBS or the sysop ends the node), in a
// child process: the first one stops the program, and one more arriving
// while the program winds down does not kill it before its lines have sent
// their last output and the terminal is given back.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "host/stop_signals.h"
#include "pc/runner.h"

namespace {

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

}  // namespace
