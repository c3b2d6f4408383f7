/*
 * Implements WorkerWake as a pending flag guarded by a mutex and waited on through a condition
 * variable, plus the stop request that rings every wake.
 */
#include "bus-utility/core/worker_wake.h"

#include "bus-utility/core/program_state.h"

namespace korvane {

void WorkerWake::ring() {
  {
    std::lock_guard lock(mutex_);
    pending_ = true;
  }
  // The notification comes after the lock is released, so the woken thread is not blocked on the
  // mutex at once.
  rung_.notify_one();
}

bool WorkerWake::sleep() { return sleepUntil(nullptr); }

bool WorkerWake::sleepUntil(Clock::time_point deadline) { return sleepUntil(&deadline); }

bool WorkerWake::sleepUntil(const Clock::time_point* deadline) {
  sleeps_.fetch_add(1, std::memory_order_relaxed);
  std::unique_lock lock(mutex_);
  // A ring that arrived while the worker was awake leaves pending_ set, so this sleep returns
  // without waiting.
  if (!pending_) {
    asleep_.store(true, std::memory_order_release);
    const auto isPending = [this] { return pending_; };
    if (deadline)
      rung_.wait_until(lock, *deadline, isPending);
    else
      rung_.wait(lock, isPending);
    asleep_.store(false, std::memory_order_release);
  }
  // A deadline that passes with no ring leaves pending_ false. Clearing the flag makes each ring
  // end exactly one sleep.
  const bool wasRung = pending_;
  pending_ = false;
  return wasRung;
}

void RequestWorkerStop() {
  ProgramState& s = state();
  // The flag is stored before the rings, so a worker woken by a ring sees it.
  s.workerStopRequest.store(true, std::memory_order_release);
  s.displayWake.ring();
  for (WorkerWake& wake : s.cyclicWakes) wake.ring();
}

}  // namespace korvane
