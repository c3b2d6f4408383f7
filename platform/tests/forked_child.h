// Runs a function in a child process and collects its exit code.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

// The child runs `body` and exits with its result; it kills itself after `limitSeconds` so a hung
// child fails the test instead of hanging it.
inline pid_t forkChild(const std::function<int()>& body, unsigned limitSeconds = 30) {
  pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(limitSeconds);
    ::_exit(body());
  }
  return pid;
}

// The child's exit code, or 128 + signal number when a signal ended it.
inline int waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}
