// Pieces of a test run in forked child processes, and a one-byte signal between processes.
#pragma once
#include <sys/types.h>

#include <functional>
#include <string>

namespace testsupport {

// How long a forked piece of a test may run before it is killed (SIGALRM, so its status is
// 128 + SIGALRM): a hung child fails its test instead of hanging it. Generous, for a loaded machine
// and a sanitizer build; only a fault runs into it.
constexpr unsigned kChildLimitSeconds = 60;

// fork(), with the child's life tied to the test process: the child is killed when the test process
// ends, however it ends (an abort too), so that no helper outlives its test and keeps ctest's
// output open. Only async-signal-safe calls in the child, which must go on to exec: it may be
// called while the test runs threads. The calling thread must outlive the child: its end counts as
// the parent's.
pid_t forkTiedToTest();
// forkTiedToTest() for a program that should end by itself: the child's alarm, which the exec
// keeps, kills it after `limitSeconds` (unless the program takes SIGALRM for itself).
pid_t forkToExec(unsigned limitSeconds = kChildLimitSeconds);

// fork() for a child that runs the test's own code: tied to the test as above, and killed after
// `limitSeconds`. Only while the test process runs no thread but the caller's, for a thread that
// holds a lock at the fork (the allocator's, stdio's, a sanitizer's) holds it in the child for
// ever: fork the children first, then start the test's threads. Otherwise it forks nothing, fails
// the test and returns -1.
pid_t forkTestPiece(unsigned limitSeconds = kChildLimitSeconds);

// A forked piece (forkTestPiece) that runs `body` and exits with its result (99 when it throws).
pid_t forkChild(const std::function<int()>& body, unsigned limitSeconds = kChildLimitSeconds);
// The child's exit code, or 128 + signal number when a signal ended it; -1 when it cannot be reaped
// (or none was forked).
int waitChild(pid_t pid);

// A forked piece that is killed and reaped at the end unless waited for.
class Child {
 public:
  // Runs `body` at once.
  explicit Child(const std::function<int()>& body, unsigned limitSeconds = kChildLimitSeconds);
  // Forked now, before the test starts what the child talks to (a server, a device, with threads
  // of their own); runs `body` once start() passes it its word (a path, say). A child never started
  // exits with 125.
  explicit Child(const std::function<int(const std::string& word)>& body,
                 unsigned limitSeconds = kChildLimitSeconds);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Lets a child that waits for its word run; false when it does not wait (any more).
  bool start(const std::string& word = {});
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // As waitChild().
  int wait();

 private:
  pid_t pid_ = -1;
  int wordFd_ = -1;  // the parent's end of the socket a waiting child reads its word from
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
  // Waits for the next byte; false when the other side closed or none came within the limit (both
  // ends stay open in the process that made the pipe, so a peer that died says nothing).
  bool await(char* c = nullptr, unsigned limitSeconds = kChildLimitSeconds);

 private:
  int fds_[2];
};

}  // namespace testsupport
