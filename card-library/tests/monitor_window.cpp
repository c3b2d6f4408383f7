/*
 * Records each message the card library sends to a window of the given title. The receiver's
 * callback runs from servePending on the serving thread, copies each message under the mutex and
 * wakes any waiter. waitForMessages and messages read that same list under the same mutex.
 */
#include "card-library/tests/monitor_window.h"

#include <poll.h>

#include <chrono>

namespace tq500test {

MonitorWindow::MonitorWindow(const std::string& title) {
  receiver_ = std::make_unique<platform::WindowReceiver>(
      title, [this](uint32_t dataCode, std::span<const uint8_t> bytes) -> intptr_t {
        {
          std::lock_guard<std::mutex> hold(mutex_);
          messages_.push_back(CopyDataMessage{dataCode, {bytes.begin(), bytes.end()}});
        }
        arrived_.notify_all();
        return 1;
      });
  thread_ = std::thread([this] { serve(); });
}

MonitorWindow::~MonitorWindow() {
  stop_.store(true);
  thread_.join();
}

void MonitorWindow::serve() {
  while (!stop_.load()) {
    pollfd pfd{receiver_->pollFd(), POLLIN, 0};
    // Polling in 20 ms slices lets the destructor's stop flag end the loop within about that time.
    if (poll(&pfd, 1, 20) > 0) receiver_->servePending();
  }
}

bool MonitorWindow::waitForMessages(size_t n, int timeoutMs) const {
  std::unique_lock<std::mutex> hold(mutex_);
  return arrived_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return messages_.size() >= n; });
}

std::vector<CopyDataMessage> MonitorWindow::messages() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return messages_;
}

}  // namespace tq500test
