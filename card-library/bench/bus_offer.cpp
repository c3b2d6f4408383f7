#include "bus_offer.h"

#include <sched.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace bench {

namespace {

int64_t monotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

void sleepUntil(int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// Real-time while it lives, when the system allows it, so that a busy machine holds the sender up
// less often; and waking at a deadline, not up to 50 us after it.
class PromptSender {
 public:
  PromptSender() : policy_(sched_getscheduler(0)), slack_(prctl(PR_GET_TIMERSLACK)) {
    sched_getparam(0, &saved_);
    sched_param p{};
    p.sched_priority = 10;
    realTime_ = sched_setscheduler(0, SCHED_FIFO, &p) == 0;
    prctl(PR_SET_TIMERSLACK, 1UL);
  }
  ~PromptSender() {
    if (realTime_) sched_setscheduler(0, policy_, &saved_);
    if (slack_ > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack_));
  }
  PromptSender(const PromptSender&) = delete;
  PromptSender& operator=(const PromptSender&) = delete;
  bool realTime() const { return realTime_; }

 private:
  int policy_;
  int slack_;
  sched_param saved_{};
  bool realTime_ = false;
};

}  // namespace

Offering offerFrames(sim::BusNode& node, double rate, uint64_t count,
                     const std::function<void(uint64_t, sim::BusFrame&)>& fill) {
  Offering o;
  const PromptSender prompt;
  o.realTime = prompt.realTime();
  const double intervalNs = 1e9 / rate;
  const int64_t start = monotonicNs();
  int64_t slipped = 0;  // the schedule's delay from start + i / rate
  sim::BusFrame f;
  for (uint64_t i = 0; i < count; ++i) {
    const int64_t due = start + slipped + static_cast<int64_t>(static_cast<double>(i) * intervalNs);
    if (monotonicNs() < due) sleepUntil(due);
    const int64_t late = monotonicNs() - due;
    const double lateMs = static_cast<double>(late) / 1e6;
    o.maxLateMs = std::max(o.maxLateMs, lateMs);
    if (lateMs > kSlipMs) {
      ++o.slips;
      o.slippedMs += lateMs;
      slipped += late;
    }
    fill(i, f);
    (node.send(f) ? o.sent : o.refused)++;
  }
  o.seconds = static_cast<double>(monotonicNs() - start) / 1e9;
  return o;
}

}  // namespace bench
