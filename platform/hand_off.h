// Hand-offs between threads of one process on a hot path. Waking a thread that sleeps on a
// condition variable costs tens of microseconds on a virtual machine, far more than the work
// handed over; so a waiter first polls a doorbell for a short while, giving its processor away
// between polls, and only then sleeps. The mutex is not taken while polling, so the ringing side
// never blocks on it.
#pragma once
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// Rung by whoever changes the state a waiter is after, then the condition variable is notified
// as before. Ring while holding the waiter's mutex where a waiter uses waitForRing().
class Doorbell {
 public:
  void ring() { rings_.fetch_add(1, std::memory_order_acq_rel); }
  uint32_t rings() const { return rings_.load(std::memory_order_acquire); }

 private:
  std::atomic<uint32_t> rings_{0};
};

namespace detail {

using HandOffClock = std::chrono::steady_clock;

// Polls until the bell rings or `until`; the lock is released meanwhile and held on return.
// True when it rang.
inline bool pollBell(std::unique_lock<std::mutex>& lock, const Doorbell& bell, uint32_t seen,
                     HandOffClock::time_point until) {
  lock.unlock();
  bool rang = false;
  for (;;) {
    if (bell.rings() != seen) {
      rang = true;
      break;
    }
    if (HandOffClock::now() >= until) break;
    ::sched_yield();
  }
  lock.lock();
  return rang;
}

}  // namespace detail

// As cv.wait_until(lock, deadline, ready), polling the bell for up to `spin` first.
template <class Pred>
bool spinThenWaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const Doorbell& bell,
                       std::chrono::nanoseconds spin, std::chrono::steady_clock::time_point deadline, Pred ready) {
  if (ready()) return true;
  const auto spinUntil = std::min(detail::HandOffClock::now() + spin, deadline);
  uint32_t seen = bell.rings();
  while (detail::pollBell(lock, bell, seen, spinUntil)) {
    if (ready()) return true;
    seen = bell.rings();
  }
  return cv.wait_until(lock, deadline, ready);
}

// As cv.wait(lock, ready), polling the bell for up to `spin` first.
template <class Pred>
void spinThenWait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const Doorbell& bell,
                  std::chrono::nanoseconds spin, Pred ready) {
  if (ready()) return;
  const auto spinUntil = detail::HandOffClock::now() + spin;
  uint32_t seen = bell.rings();
  while (detail::pollBell(lock, bell, seen, spinUntil)) {
    if (ready()) return;
    seen = bell.rings();
  }
  cv.wait(lock, ready);
}

// For a waiter without a predicate of its own: returns once the bell has rung since `seen` (read
// under the lock), the condition variable was notified, or the deadline (if any) passed. Every
// ring must happen under the lock, so that a ring missed while polling is seen before sleeping.
inline void waitForRing(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const Doorbell& bell,
                        uint32_t seen, std::chrono::nanoseconds spin,
                        const std::chrono::steady_clock::time_point* deadline) {
  auto spinUntil = detail::HandOffClock::now() + spin;
  if (deadline && *deadline < spinUntil) spinUntil = *deadline;
  if (detail::pollBell(lock, bell, seen, spinUntil) || bell.rings() != seen) return;
  if (deadline)
    cv.wait_until(lock, *deadline);
  else
    cv.wait(lock);
}

}  // namespace platform
