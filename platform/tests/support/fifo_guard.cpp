#include "platform/tests/support/fifo_guard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

FifoGuard::FifoGuard(std::string path, std::chrono::seconds limit) : path_(std::move(path)) {
  made_ = ::mkfifo(path_.c_str(), 0600) == 0;
  if (made_) watcher_ = std::thread([this, limit] { watch(limit); });
}

FifoGuard::~FifoGuard() {
  stepReturnedByItself();
  if (watcher_.joinable()) watcher_.join();
}

bool FifoGuard::stepReturnedByItself() {
  std::lock_guard lock(mutex_);
  done_ = true;
  changed_.notify_all();
  return !freed_;
}

bool FifoGuard::isDone() {
  std::lock_guard lock(mutex_);
  return done_;
}

void FifoGuard::watch(std::chrono::seconds limit) {
  {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, limit, [this] { return done_; })) return;
    freed_ = true;
  }
  // A reader blocked in its open counts as one, so this open succeeds; closing it at once gives
  // that reader the end of the file.
  const int writer = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (writer >= 0) ::close(writer);
  // A writer blocked in its open or in a full FIFO goes on once someone reads.
  const int reader = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return;
  char buffer[65536];
  while (!isDone()) {
    pollfd p{reader, POLLIN, 0};
    if (::poll(&p, 1, 20) > 0 && ::read(reader, buffer, sizeof buffer) == 0) {
      // No writer left: wait for the step's end instead of spinning on the hang-up.
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; });
    }
  }
  ::close(reader);
}

}  // namespace testsupport
