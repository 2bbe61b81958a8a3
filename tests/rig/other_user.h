// A second local user for the tests of what one user may do to another's
// node: a child process that runs a piece of the test as that user.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

namespace rig {

// A user id that no account on the machine has: a stranger to the test.
constexpr uid_t kOtherUid = 54321;

// Whether this process may become another user (it runs as root).
bool CanBecomeAnotherUser();

// Runs `body` in a child process as `uid` (its group too, no others); the
// child's exit code is what `body` returns, 120 when it could not become
// `uid`. Meanwhile the parent calls `meanwhile` now and then, if given.
// Empty when the child did not end within `timeout` (it is then killed).
std::optional<int> RunAs(uid_t uid, const std::function<int()>& body, std::chrono::milliseconds timeout,
                         const std::function<void()>& meanwhile = nullptr);

// Forks a child that runs `body` as `uid` and goes on by itself; the pid.
// The child's exit code is as with RunAs.
pid_t StartAs(uid_t uid, const std::function<int()>& body);

}  // namespace rig
