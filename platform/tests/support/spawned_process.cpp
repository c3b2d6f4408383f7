#include "platform/tests/support/spawned_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/tests/support/eventually.h"
#include "platform/tests/support/forked_child.h"

extern char** environ;

namespace testsupport {
namespace {

// In the child: the file onto the descriptor; false on failure.
bool redirect(const char* file, int target) {
  const int fd = ::open(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  return fd >= 0 && ::dup2(fd, target) == target;
}

// In the child: reports errno to the parent and ends.
[[noreturn]] void failChild(int reportFd) {
  const int error = errno;
  (void)!::write(reportFd, &error, sizeof error);
  ::_exit(127);
}

}  // namespace

// Forked rather than posix_spawn'd, so that the child is tied to the test before it runs the
// program. A pipe closed by the exec tells whether the program started.
SpawnedProcess::SpawnedProcess(std::vector<std::string> argv, SpawnOutput output) : log_(std::move(output.file)) {
  if (argv.empty()) return;
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return;
  pid_ = forkTiedToTest();
  if (pid_ == 0) {
    ::close(report[0]);
    if (!log_.empty()) {
      if (!redirect(log_.c_str(), 1) || ::dup2(1, 2) != 2) failChild(report[1]);
    } else if (output.fd >= 0) {
      if (::dup2(output.fd, 1) != 1 || ::fcntl(1, F_SETFD, 0) != 0) failChild(report[1]);
    }
    if (!output.errorFile.empty() && !redirect(output.errorFile.c_str(), 2)) failChild(report[1]);
    ::execve(args[0], args.data(), environ);
    failChild(report[1]);
  }
  ::close(report[1]);
  if (pid_ > 0) {
    int error = 0;
    ssize_t n;
    do n = ::read(report[0], &error, sizeof error);
    while (n < 0 && errno == EINTR);
    started_ = n == 0;
    if (!started_) {
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  } else {
    pid_ = -1;
  }
  ::close(report[0]);
}

SpawnedProcess::~SpawnedProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool SpawnedProcess::exited() {
  if (pid_ <= 0) return true;
  if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
    pid_ = 0;
    return true;
  }
  return false;
}

int SpawnedProcess::stop(int signal, std::chrono::seconds limit) {
  if (pid_ > 0) ::kill(pid_, signal);
  return waitExit(limit);
}

int SpawnedProcess::waitExit(std::chrono::seconds limit) {
  if (!eventually([&] { return exited(); }, limit, std::chrono::milliseconds(5))) return -1;
  if (!started_) return -1;
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

std::string SpawnedProcess::output() const {
  std::ifstream in(log_);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace testsupport
