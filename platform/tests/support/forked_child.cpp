#include "platform/tests/support/forked_child.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace testsupport {

pid_t forkTiedToTest() {
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(126);  // the test ended before the signal was set up
  }
  return pid;
}

pid_t forkChild(const std::function<int()>& body, unsigned limitSeconds) {
  pid_t pid = forkTiedToTest();
  if (pid == 0) {
    if (limitSeconds) ::alarm(limitSeconds);
    int code = 99;
    try {
      code = body();
    } catch (...) {
    }
    ::_exit(code);
  }
  return pid;
}

int waitChild(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

Child::~Child() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    waitChild(pid_);
  }
}

int Child::wait() {
  if (pid_ <= 0) return -1;
  reaped_ = true;
  return waitChild(pid_);
}

Pipe::Pipe() {
  if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
}

Pipe::~Pipe() {
  for (int fd : fds_)
    if (fd >= 0) ::close(fd);
}

bool Pipe::post(char c) { return ::write(fds_[1], &c, 1) == 1; }

bool Pipe::await(char* c) {
  char tmp;
  bool ok = ::read(fds_[0], &tmp, 1) == 1;
  if (c) *c = tmp;
  return ok;
}

}  // namespace testsupport
