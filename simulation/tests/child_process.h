// Runs a piece of a test in a forked child process and reports how it ended.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace simtest {

class Child {
 public:
  // The child runs body() and exits with its result (an escaping exception gives 99).
  explicit Child(const std::function<int()>& body) {
    pid_ = fork();
    if (pid_ == 0) {
      int code = 99;
      try {
        code = body();
      } catch (...) {
      }
      _exit(code);
    }
  }
  ~Child() {
    if (pid_ > 0 && !waited_) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  // Exit status, or -1 when the child did not exit normally.
  int wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0) {
    }
    waited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  bool waited_ = false;
};

// A one-shot signal between two processes.
class Latch {
 public:
  Latch() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Latch() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;
  void open() {
    char c = 1;
    (void)!write(fds_[1], &c, 1);
  }
  bool waitOpen() {
    char c;
    return read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2];
};

}  // namespace simtest
