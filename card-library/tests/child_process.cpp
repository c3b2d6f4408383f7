/*
 * Runs a test body in a forked child and exchanges newline-ended lines with it over two pipes. The
 * child is forked in the constructor but blocks until start() sends "start", so the parent can
 * prepare first. The child exits with 0, with 1 after a recorded test failure or with 2 on an
 * exception, and wait reaps it with a timeout.
 */
#include "card-library/tests/child_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "platform/tests/support/eventually.h"
#include "platform/tests/support/forked_child.h"

namespace tq500test {

ChildProcess::ChildProcess(Body body) {
  int toChild[2];
  int toParent[2];
  if (pipe(toChild) != 0 || pipe(toParent) != 0) throw std::runtime_error("pipe failed");
  // Flushed before the fork so that buffered output is not written by both processes.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_ = testsupport::forkTestPiece();
  if (pid_ < 0) throw std::runtime_error("no child forked");
  if (pid_ == 0) {
    isChild_ = true;
    // Each side closes the ends it does not use, so a read sees end-of-file once the other side's
    // write end is gone.
    close(toChild[1]);
    close(toParent[0]);
    readFd_ = toChild[0];
    writeFd_ = toParent[1];
    int status = 0;
    try {
      waitFor("start");
      body(*this);
      status = ::testing::Test::HasFailure() ? 1 : 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
      status = 2;
    }
    // A normal exit, so that a sanitizer's report at exit turns into a failing status.
    std::exit(status);
  }
  close(toChild[0]);
  close(toParent[1]);
  readFd_ = toParent[0];
  writeFd_ = toChild[1];
}

ChildProcess::~ChildProcess() {
  if (isChild_) return;
  kill();
  close(readFd_);
  close(writeFd_);
}

void ChildProcess::start() { send("start"); }

void ChildProcess::kill() {
  if (isChild_ || pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

// Polls every 2 ms; on timeout the child is killed and -1 returned. A signal gives 128 plus its
// number, so SIGKILL gives 137.
int ChildProcess::wait(int timeoutMs) {
  if (pid_ <= 0) return -1;
  int status = 0;
  if (!testsupport::eventually([&] { return waitpid(pid_, &status, WNOHANG) == pid_; },
                               std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(2))) {
    kill();
    return -1;
  }
  pid_ = -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void ChildProcess::send(const std::string& line) {
  std::string data = line + "\n";
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(writeFd_, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Bytes after the first newline stay in buffered_ for the next call; a poll that times out or
// fails loops back to the deadline check.
std::optional<std::string> ChildProcess::receive(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd pfd{readFd_, POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[256];
    ssize_t n = read(readFd_, chunk, sizeof chunk);
    if (n <= 0) break;
    buffered_.append(chunk, static_cast<size_t>(n));
  }
  // A child that gets no line exits with 3, while the parent gets nullopt.
  if (isChild_) {
    std::fprintf(stderr, "child: no line from the parent in time\n");
    _exit(3);
  }
  return std::nullopt;
}

// A wrong or missing line ends the process at once with status 3, which wait reports.
void ChildProcess::waitFor(const std::string& line) {
  std::optional<std::string> got = receive(20000);
  if (got != line) {
    std::fprintf(stderr, "child: expected \"%s\", got \"%s\"\n", line.c_str(), got ? got->c_str() : "");
    std::fflush(stderr);
    _exit(3);
  }
}

}  // namespace tq500test
