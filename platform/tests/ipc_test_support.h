// Shared pieces of the IPC tests: a private runtime directory per test and child processes.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

namespace platform::test {

class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tq500-ipc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("TQ500_RUNTIME_DIR", tmpl, 1);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

// A forked child running body(); its return value is the exit status.
class Child {
 public:
  explicit Child(const std::function<int()>& body) {
    pid_ = fork();
    if (pid_ == 0) {
      int rc = 99;
      try {
        rc = body();
      } catch (...) {
      }
      _exit(rc);
    }
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The exit status, or 128 + signal.
  int wait() {
    int st = 0;
    waitpid(pid_, &st, 0);
    reaped_ = true;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// A one-byte signal between processes.
class Pipe {
 public:
  Pipe() {
    if (pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
  }
  ~Pipe() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  bool post(char c = 'x') { return write(fds_[1], &c, 1) == 1; }
  bool await(char* c = nullptr) {
    char tmp;
    bool ok = read(fds_[0], &tmp, 1) == 1;
    if (c) *c = tmp;
    return ok;
  }

 private:
  int fds_[2];
};

// Waits (generously) until pred holds under the mutex.
inline bool waitFor(std::mutex& m, std::condition_variable& cv, const std::function<bool()>& pred) {
  std::unique_lock lock(m);
  return cv.wait_for(lock, std::chrono::seconds(10), pred);
}

}  // namespace platform::test
