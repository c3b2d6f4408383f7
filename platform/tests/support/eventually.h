// Waiting in a test for a condition that another thread or process brings about, instead of
// waiting a fixed time.
#pragma once
#include <chrono>
#include <thread>

namespace testsupport {

// Polls until the condition holds or the limit has passed; the limit is generous, for a loaded
// machine, and only a failing test waits it out. Checks once more at the end. A condition that
// costs more than a glance (a directory listing, a request) is polled with a longer step.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10),
                std::chrono::microseconds step = std::chrono::microseconds(200)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(step);
  }
  return condition();
}

}  // namespace testsupport
