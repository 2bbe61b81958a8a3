/*
 * A function runs in a forked child under another user id and its result comes back as the child's
 * exit code, with RunAs polling for that exit until a deadline.
 */
#include "tests/rig/other_user.h"

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace rig {

bool CanBecomeAnotherUser() { return geteuid() == 0; }

pid_t StartAs(uid_t uid, const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  // Groups are changed before the user id, because a process that has given up root may no longer
  // change them.
  if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0 || geteuid() != uid)
    _exit(120);
  _exit(body());
}

std::optional<int> RunAs(uid_t uid, const std::function<int()>& body, std::chrono::milliseconds timeout,
                         const std::function<void()>& meanwhile) {
  pid_t pid = StartAs(uid, body);
  if (pid < 0) return std::nullopt;
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // A child ended by signal 9 yields 128 + 9 = 137.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      // Collects the killed child so that no zombie remains.
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    if (meanwhile) meanwhile();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace rig
