// Hand-offs between threads on a hot path. Waking a thread that sleeps costs tens of
// microseconds on a virtual machine, far more than the work handed over; so a waiter first polls
// for a short while, giving its processor away between polls, and only then sleeps. The mutex is
// not taken while polling, so the ringing side never blocks on it. The device client and server
// poll the rings of the memory they share instead (request_channel.h), without a system call
// unless the other side runs on the same processor.
//
// Polling pays only where the other side answers within the window, and only while there are
// processors to spare: each hand-off keeps an estimate (SpinEstimate) of whether its recent waits
// ended within their window (a device client: how long its replies take, ReplyEstimate), and no
// thread starts polling while as many threads poll as leave one processor for the work being
// waited for (SpinGate). The windows of every hand-off are here.
#pragma once
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// ---- the windows, longest expected wait of each hand-off ----
// The device server's I/O thread for a client's next request.
inline constexpr std::chrono::nanoseconds kIdleSpin = std::chrono::microseconds(50);
// A device client polls for its reply about as long as replies lately took (ReplyEstimate), at
// least kReplySpinLeast, which costs less than a wake-up, and at most these: from a server that is
// awake, whose answer on its own processor takes microseconds (one that takes longer, as the
// card's answer to a frame to send, or a server that waits for a processor, is slept for, for
// polling through it would cost the client a processor for nothing); and from a sleeping server,
// which wakes and answers within this while the client polls rather than sleep and be woken in
// turn.
inline constexpr std::chrono::nanoseconds kReplySpinLeast = std::chrono::microseconds(10);
inline constexpr std::chrono::nanoseconds kReplySpin = std::chrono::microseconds(50);
inline constexpr std::chrono::nanoseconds kWakingReplySpin = std::chrono::microseconds(50);
// A sequential queue's thread for the next request (a client sends it right after a reply).
inline constexpr std::chrono::nanoseconds kRequestSpin = std::chrono::microseconds(100);
// A kernel event usually stands for a device's answer that follows within microseconds.
inline constexpr std::chrono::nanoseconds kEventSpin = std::chrono::microseconds(200);
// The card's answers come in bursts: the next one follows the PC's reaction to the last.
inline constexpr std::chrono::nanoseconds kLineSpin = std::chrono::microseconds(100);
inline constexpr std::chrono::nanoseconds kDpcSpin = std::chrono::microseconds(100);

// ---- the policy ----

// One step of a wait that polls memory, without a system call: lets the processor know.
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

// Whether recent waits of one hand-off ended within their window; as glibc's adaptive mutexes
// keep a spin count per lock. The budget grows while waits end in time and drops to nothing when
// they do not; then one wait in kRetryEvery polls the whole window again to find out whether the
// other side has become quick again. Shared by the waiters of one hand-off; a race between them
// only blurs the estimate.
class SpinEstimate {
 public:
  static constexpr uint32_t kRetryEvery = 32;

  // How long the next wait polls, at most `window`.
  std::chrono::nanoseconds next(std::chrono::nanoseconds window) {
    const int64_t b = budgetNs_.load(std::memory_order_relaxed);
    if (b > 0) return std::min(std::chrono::nanoseconds(b), window);
    if (skipped_.fetch_add(1, std::memory_order_relaxed) + 1 >= kRetryEvery) {
      skipped_.store(0, std::memory_order_relaxed);
      return window;
    }
    return std::chrono::nanoseconds(0);
  }

  // The last wait ended `took` after it began (polled or slept), against its `window`.
  void record(std::chrono::nanoseconds took, std::chrono::nanoseconds window) {
    if (window <= std::chrono::nanoseconds(0)) return;
    const int64_t w = window.count();
    const int64_t b = std::min(budgetNs_.load(std::memory_order_relaxed), w);
    int64_t nb;
    if (took <= window) {
      // In time: room for twice what it took, and never less than an eighth of the window.
      nb = std::min(w, std::max({b * 2, took.count() * 2, w / 8}));
      skipped_.store(0, std::memory_order_relaxed);
    } else {
      nb = b / 4;
      if (nb < w / 8) nb = 0;
    }
    budgetNs_.store(nb, std::memory_order_relaxed);
  }

  std::chrono::nanoseconds budget() const { return std::chrono::nanoseconds(budgetNs_.load(std::memory_order_relaxed)); }

 private:
  std::atomic<int64_t> budgetNs_{INT64_MAX};  // optimistic until a wait says otherwise
  std::atomic<uint32_t> skipped_{0};
};

// How long a device client polls for its reply before it sleeps until told: about as long as
// recent replies on its connection took (twice their typical time), within `least` and `most`, so
// that a reply later than usual costs the client little more processor than a usual one. Where
// replies take longer than `most` as a rule, the client sleeps at once; then one wait in
// kRetryEvery polls `most` to find out whether they have become quick again. Only waits that
// polled are told how long they took: one that slept at once measured its wake-up. Used by one
// thread at a time (the connection's).
class ReplyEstimate {
 public:
  static constexpr uint32_t kRetryEvery = SpinEstimate::kRetryEvery;

  ReplyEstimate(std::chrono::nanoseconds least, std::chrono::nanoseconds most)
      : least_(least), most_(most), typicalNs_(most.count() / 4) {}

  // How long the next wait polls; 0: not at all.
  std::chrono::nanoseconds next() {
    if (typicalNs_ > most_.count()) {
      if (++skipped_ < kRetryEvery) return std::chrono::nanoseconds(0);
      skipped_ = 0;
      return most_;
    }
    return std::chrono::nanoseconds(std::clamp(typicalNs_ * 2, least_.count(), most_.count()));
  }

  // A wait that polled ended `took` after it began, polled for or slept for. Each moves the typical
  // time a quarter of the way; a late one counts as a quarter more than `most`, so that replies
  // late as a rule stop the polling after a few waits (five or six in a row), and a few held up
  // for milliseconds among quick ones do not.
  void record(std::chrono::nanoseconds took) {
    const int64_t t = std::min<int64_t>(took.count(), most_.count() + most_.count() / 4);
    typicalNs_ += (t - typicalNs_) / 4;
  }

  std::chrono::nanoseconds most() const { return most_; }

 private:
  std::chrono::nanoseconds least_, most_;
  int64_t typicalNs_;
  uint32_t skipped_ = 0;
};

// The decision of the gate: a thread may start polling while fewer threads poll than leave one
// processor for the work being waited for. With one processor nobody polls.
constexpr bool mayStartSpinning(int spinningNow, int processors) { return spinningNow + 1 < processors; }

// The process-wide count of polling threads, and the processors this process may run on.
class SpinGate {
 public:
  // True when the caller may poll; then it must call leave() when it stops.
  static bool enter();
  static void leave();
  static int spinning();
  static int processors();  // as sched_getaffinity says at first use, at least 1
};

// Counts the caller as polling for its scope when the gate lets it in.
class SpinSlot {
 public:
  SpinSlot() : in_(SpinGate::enter()) {}
  ~SpinSlot() {
    if (in_) SpinGate::leave();
  }
  SpinSlot(const SpinSlot&) = delete;
  SpinSlot& operator=(const SpinSlot&) = delete;
  explicit operator bool() const { return in_; }

 private:
  bool in_;
};

// Rung by whoever changes the state a waiter is after, then the condition variable is notified
// as before. Ring while holding the waiter's mutex where a waiter uses waitForRing(). Carries the
// spin estimate of the hand-off it serves.
class Doorbell {
 public:
  void ring() { rings_.fetch_add(1, std::memory_order_acq_rel); }
  uint32_t rings() const { return rings_.load(std::memory_order_acquire); }
  SpinEstimate& estimate() const { return estimate_; }

 private:
  std::atomic<uint32_t> rings_{0};
  mutable SpinEstimate estimate_;
};

namespace detail {

using HandOffClock = std::chrono::steady_clock;

// Polls until the bell rings or `until`; the lock is released meanwhile and held on return.
// True when it rang. Polls not at all when the gate is full.
inline bool pollBell(std::unique_lock<std::mutex>& lock, const Doorbell& bell, uint32_t seen,
                     HandOffClock::time_point until) {
  if (bell.rings() != seen) return true;
  if (HandOffClock::now() >= until) return false;
  SpinSlot slot;
  if (!slot) return false;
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

// Polls the bell until `ready` holds (true) or `until` passes (false); the lock is held on return.
template <class Pred>
bool pollUntilReady(std::unique_lock<std::mutex>& lock, const Doorbell& bell, HandOffClock::time_point until,
                    Pred& ready) {
  uint32_t seen = bell.rings();
  while (pollBell(lock, bell, seen, until)) {
    if (ready()) return true;
    seen = bell.rings();
  }
  return false;
}

// One wait on a bell: polls as long as the bell's estimate grants, and tells the estimate how
// long the wait took when it ends. A wait whose deadline comes within the window says nothing
// about the other side when it times out, and is not told.
class TimedWait {
 public:
  TimedWait(const Doorbell& bell, std::chrono::nanoseconds window, const HandOffClock::time_point* deadline = nullptr)
      : bell_(bell), window_(window), start_(HandOffClock::now()) {
    if (window > std::chrono::nanoseconds(0)) spinUntil_ = start_ + bell.estimate().next(window);
    if (deadline && *deadline < start_ + window) shortDeadline_ = *deadline;
  }
  ~TimedWait() {
    const auto now = HandOffClock::now();
    if (now >= shortDeadline_) return;
    bell_.estimate().record(now - start_, window_);
  }
  TimedWait(const TimedWait&) = delete;
  TimedWait& operator=(const TimedWait&) = delete;

  HandOffClock::time_point spinUntil() const { return spinUntil_; }

 private:
  const Doorbell& bell_;
  std::chrono::nanoseconds window_;
  HandOffClock::time_point start_;
  HandOffClock::time_point spinUntil_{};
  // A deadline inside the window, which cuts the wait short; without one, never reached.
  HandOffClock::time_point shortDeadline_ = HandOffClock::time_point::max();
};

}  // namespace detail

// As cv.wait_until(lock, deadline, ready), polling the bell for up to `spin` first.
template <class Pred>
bool spinThenWaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const Doorbell& bell,
                       std::chrono::nanoseconds spin, std::chrono::steady_clock::time_point deadline, Pred ready) {
  if (ready()) return true;
  detail::TimedWait wait(bell, spin, &deadline);
  if (detail::pollUntilReady(lock, bell, std::min(wait.spinUntil(), deadline), ready)) return true;
  return cv.wait_until(lock, deadline, ready);
}

// As cv.wait(lock, ready), polling the bell for up to `spin` first.
template <class Pred>
void spinThenWait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const Doorbell& bell,
                  std::chrono::nanoseconds spin, Pred ready) {
  if (ready()) return;
  detail::TimedWait wait(bell, spin);
  if (detail::pollUntilReady(lock, bell, wait.spinUntil(), ready)) return;
  cv.wait(lock, ready);
}

// For a waiter without a predicate of its own: returns once the bell has rung since `seen` (read
// under the lock), the condition variable was notified, or the deadline (if any) passed. Every
// ring must happen under the lock, so that a ring missed while polling is seen before sleeping.
inline void waitForRing(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, const Doorbell& bell,
                        uint32_t seen, std::chrono::nanoseconds spin,
                        const std::chrono::steady_clock::time_point* deadline) {
  detail::TimedWait wait(bell, spin, deadline);
  auto spinUntil = wait.spinUntil();
  if (deadline && *deadline < spinUntil) spinUntil = *deadline;
  if (detail::pollBell(lock, bell, seen, spinUntil) || bell.rings() != seen) return;
  if (deadline)
    cv.wait_until(lock, *deadline);
  else
    cv.wait(lock);
}

// A wait that polls something other than a bell (memory another process writes) for up to `spin`,
// as far as the gate lets it (asked once, at the first poll).
class GatedPoll {
 public:
  explicit GatedPoll(std::chrono::nanoseconds spin)
      : start_(detail::HandOffClock::now()),
        spinUntil_(start_ + std::max(spin, std::chrono::nanoseconds(0))) {}
  ~GatedPoll() {
    if (admitted_) SpinGate::leave();
  }
  GatedPoll(const GatedPoll&) = delete;
  GatedPoll& operator=(const GatedPoll&) = delete;

  // True while the caller may go on polling: within its time and admitted by the gate. Once
  // false, it stays false.
  bool mayPoll() {
    if (detail::HandOffClock::now() >= spinUntil_) {
      stop();
      return false;
    }
    if (!asked_) {
      asked_ = true;
      admitted_ = SpinGate::enter();
      polled_ = admitted_;
    }
    return admitted_;
  }
  // Stops polling for good; the wait goes on asleep.
  void stop() {
    spinUntil_ = {};
    if (admitted_) SpinGate::leave();
    admitted_ = false;
  }
  // Whether the gate let it poll at all.
  bool polled() const { return polled_; }
  std::chrono::nanoseconds elapsed() const { return detail::HandOffClock::now() - start_; }

 private:
  detail::HandOffClock::time_point start_;
  detail::HandOffClock::time_point spinUntil_;
  bool asked_ = false;
  bool admitted_ = false;
  bool polled_ = false;
};

// A GatedPoll for the window the estimate grants to one wait, which tells the estimate how long
// the wait took.
class SpinBudget {
 public:
  SpinBudget(SpinEstimate& estimate, std::chrono::nanoseconds window)
      : estimate_(estimate), window_(window),
        poll_(window > std::chrono::nanoseconds(0) ? estimate.next(window) : std::chrono::nanoseconds(0)) {}
  ~SpinBudget() { estimate_.record(poll_.elapsed(), window_); }
  SpinBudget(const SpinBudget&) = delete;
  SpinBudget& operator=(const SpinBudget&) = delete;

  bool mayPoll() { return poll_.mayPoll(); }
  void stop() { poll_.stop(); }

 private:
  SpinEstimate& estimate_;
  std::chrono::nanoseconds window_;
  GatedPoll poll_;
};

}  // namespace platform
