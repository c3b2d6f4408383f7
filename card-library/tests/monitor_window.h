// A window titled like the debug monitor's, served on a thread of its own, that records what the
// card library sends it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_channel.h"

namespace tq500test {

struct CopyDataMessage {
  uint32_t dataCode = 0;
  std::vector<uint8_t> bytes;
};

class MonitorWindow {
 public:
  explicit MonitorWindow(const std::string& title = "TQ500_DEBUG_MONITOR");
  ~MonitorWindow();
  MonitorWindow(const MonitorWindow&) = delete;
  MonitorWindow& operator=(const MonitorWindow&) = delete;

  // Waits until n messages have arrived (true) or the time runs out.
  bool waitForMessages(size_t n, int timeoutMs = 10000) const;
  std::vector<CopyDataMessage> messages() const;

 private:
  void serve();

  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<CopyDataMessage> messages_;
  std::unique_ptr<platform::WindowReceiver> receiver_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tq500test
