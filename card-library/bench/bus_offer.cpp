#include "bus_offer.h"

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

// Waking at a deadline, not up to 50 us after it, while it lives. Not real-time: a real-time
// sender takes the processor 21,277 times a second from whatever runs there, the reader and the
// driver host it is measured against included, and the reader lost 5 to 25 times more frames.
class PromptSender {
 public:
  explicit PromptSender(bool wanted) : slack_(wanted ? prctl(PR_GET_TIMERSLACK) : -1) {
    if (wanted) prctl(PR_SET_TIMERSLACK, 1UL);
  }
  ~PromptSender() {
    if (slack_ > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(slack_));
  }
  PromptSender(const PromptSender&) = delete;
  PromptSender& operator=(const PromptSender&) = delete;

 private:
  int slack_;
};

}  // namespace

std::optional<Spacing> spacingNamed(const std::string& name) {
  if (name == "exact") return Spacing::kExact;
  if (name == "gen") return Spacing::kGen;
  return std::nullopt;
}

const char* spacingName(Spacing s) { return s == Spacing::kExact ? "exact" : "gen"; }

const char* spacingText(Spacing s) {
  return s == Spacing::kExact ? "frames spaced exactly (each at its own deadline, timer slack 1 ns)"
                              : "frames spaced as canbus gen spaces them (deadlines with the default timer slack)";
}

Offering offerFrames(sim::BusNode& node, double rate, uint64_t count, Spacing spacing,
                     const std::function<void(uint64_t, sim::BusFrame&)>& fill) {
  Offering o;
  const PromptSender prompt(spacing == Spacing::kExact);
  const double intervalNs = 1e9 / rate;
  const int64_t start = monotonicNs();
  int64_t slipped = 0;  // the schedule's delay from start + i / rate
  sim::BusFrame f;
  for (uint64_t i = 0; i < count; ++i) {
    const int64_t due = start + slipped + static_cast<int64_t>(static_cast<double>(i) * intervalNs);
    if (monotonicNs() < due) {
      sleepUntil(due);
      ++o.wakeUps;
    }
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
