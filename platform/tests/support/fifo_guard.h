// A FIFO for a test of a step that must not wait on it. When the step has not come back within the
// limit, a helper thread opens the FIFO's other ends, which lets an open blocked on it return, and
// drains what is written into it, which lets a blocked write return: a step that blocks fails its
// test instead of hanging it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class FifoGuard {
 public:
  // Makes the FIFO and starts the limit; the step is to follow at once.
  explicit FifoGuard(std::string path, std::chrono::seconds limit = std::chrono::seconds(10));
  ~FifoGuard();
  FifoGuard(const FifoGuard&) = delete;
  FifoGuard& operator=(const FifoGuard&) = delete;

  bool made() const { return made_; }
  // To be called once the step is back: true when it came back by itself, false when the guard
  // had to free it.
  bool stepReturnedByItself();

 private:
  void watch(std::chrono::seconds limit);
  bool isDone();

  std::string path_;
  bool made_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  bool freed_ = false;
  std::thread watcher_;
};

}  // namespace testsupport
