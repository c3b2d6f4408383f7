// Runs part of a test in a forked child, so that each case meets a freshly loaded library state.
// The child is forked at construction, while the test process has no other thread yet: create
// the child first, then any server or window of the test, then start() it. Like every forked piece
// of a test it has a time limit (testsupport::forkTestPiece). Parent and child talk in lines. The
// child's exit status is 0 when none of its expectations failed.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>

namespace tq500test {

class ChildProcess {
 public:
  using Body = std::function<void(ChildProcess&)>;

  explicit ChildProcess(Body body);
  ~ChildProcess();  // kills a child still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Parent: let the body run.
  void start();
  // Parent: the child's exit status (0 fine, 1 failed expectations, 2 the body threw, 3 a line did
  // not come in time, 128 + n killed by signal n; -1 it did not end within the time limit).
  int wait(int timeoutMs = 20000);
  // Parent: ends the child at once, as a crash would (SIGKILL), and reaps it.
  void kill();

  // Both sides: one line to the other side; the next line from it (empty when none came in time or
  // the other side closed). In the child a missing line ends the child with status 3.
  void send(const std::string& line);
  std::optional<std::string> receive(int timeoutMs = 10000);
  // Child: waits for exactly this line from the parent.
  void waitFor(const std::string& line);

 private:
  bool isChild_ = false;
  pid_t pid_ = -1;
  int readFd_ = -1;
  int writeFd_ = -1;
  std::string buffered_;
};

}  // namespace tq500test
