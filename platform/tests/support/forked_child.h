// Pieces of a test run in forked child processes, and a one-byte signal between processes.
#pragma once
#include <sys/types.h>

#include <functional>

namespace testsupport {

// fork(), with the child's life tied to the test process: the child is killed when the test process
// ends, however it ends (an abort too), so that no helper outlives its test and keeps ctest's
// output open. Only async-signal-safe calls in the child, so it may go on to exec. The calling
// thread must outlive the child: its end counts as the parent's.
pid_t forkTiedToTest();

// The child runs `body` and exits with its result (99 when it throws). With a limit it kills itself
// after that many seconds, so a hung child fails the test instead of hanging it.
pid_t forkChild(const std::function<int()>& body, unsigned limitSeconds = 30);
// The child's exit code, or 128 + signal number when a signal ended it; -1 when it cannot be reaped.
int waitChild(pid_t pid);

// A forked child that is killed and reaped at the end unless waited for; with a limit, as
// forkChild().
class Child {
 public:
  explicit Child(const std::function<int()>& body, unsigned limitSeconds = 0)
      : pid_(forkChild(body, limitSeconds)) {}
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // As waitChild().
  int wait();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A one-byte signal between two processes.
class Pipe {
 public:
  Pipe();
  ~Pipe();
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  bool post(char c = 'x');
  // Blocks for the next byte; false when the other side closed.
  bool await(char* c = nullptr);

 private:
  int fds_[2];
};

}  // namespace testsupport
