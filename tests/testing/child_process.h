// Forked children for tests that need a second process or a user the file permissions bind.
#pragma once

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace lanling::testing {

inline constexpr uid_t kNobody = 65534;

// Forks a child that runs `body` and ends with its result (exit status 0 for true). With
// `as_nobody`, a child of root first becomes the unprivileged user, so that directory
// permissions apply to it as they do to a shop's login. -1 when no child could be started.
inline pid_t StartChild(const std::function<bool()>& body, bool as_nobody = false) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (as_nobody && ::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
    ::_exit(2);
  }
  ::_exit(body() ? 0 : 1);
}

// Waits for the child; true when it ended with status 0.
inline bool ChildSucceeded(pid_t pid) {
  int status = 0;
  if (pid <= 0 || ::waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool RunInChild(const std::function<bool()>& body, bool as_nobody = false) {
  return ChildSucceeded(StartChild(body, as_nobody));
}

}  // namespace lanling::testing
