// How an idle worker thread waits for work without polling: it sleeps on its WorkerWake, and
// whoever gives it work, or asks it to stop, rings it after making the change it is to see.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korvane {

class WorkerWake {
 public:
  using Clock = std::chrono::steady_clock;  // the monotonic clock

  // Ends the worker's sleep, or its next one when it is awake: a ring is never lost.
  void ring();
  // Sleeps until rung (true) or, for sleepUntil, until `deadline` (false); returns at once when
  // it was rung since the last sleep returned.
  bool sleep();
  bool sleepUntil(Clock::time_point deadline);
  // Times the worker has gone to sleep, and whether it sleeps now: tell a worker that sleeps
  // from one that polls.
  uint32_t sleeps() const { return sleeps_.load(std::memory_order_relaxed); }
  bool asleep() const { return asleep_.load(std::memory_order_acquire); }

 private:
  bool sleepUntil(const Clock::time_point* deadline);

  std::mutex mutex_;
  std::condition_variable rung_;
  bool pending_ = false;
  std::atomic<uint32_t> sleeps_{0};
  std::atomic<bool> asleep_{false};
};

// Sets workerStopRequest and rings every worker's wake, so that a sleeping worker sees it.
void RequestWorkerStop();

}  // namespace korvane
