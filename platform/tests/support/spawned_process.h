// A program started as a child process of the test, with its environment; it does not outlive
// the test process (see forkTiedToTest).
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

struct SpawnOutput {
  std::string file;  // standard output and error into this file (created afresh), when not empty
  int fd = -1;       // otherwise standard output onto this descriptor, when not negative
  std::string errorFile = {};  // standard error alone into this file (created afresh), when not empty
};

// argv[0] is the program's path. Killed (SIGKILL) and reaped at the end when still running.
class SpawnedProcess {
 public:
  explicit SpawnedProcess(std::vector<std::string> argv, SpawnOutput output = {});
  ~SpawnedProcess();
  SpawnedProcess(const SpawnedProcess&) = delete;
  SpawnedProcess& operator=(const SpawnedProcess&) = delete;

  bool started() const { return started_; }
  pid_t pid() const { return pid_; }
  // Reaps the process when it has ended; true also when it never started.
  bool exited();
  // Sends the signal and returns as waitExit() does.
  int stop(int signal = SIGTERM, std::chrono::seconds limit = std::chrono::seconds(15));
  // The exit status once it ended (seconds, not a speed limit); -1 when it did not end normally
  // or not in time.
  int waitExit(std::chrono::seconds limit = std::chrono::seconds(15));
  // What it wrote, when its output goes to a file.
  std::string output() const;

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool started_ = false;
  int status_ = 0;
};

}  // namespace testsupport
