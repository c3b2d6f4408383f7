/*
 * Keeps the process-wide count of polling threads: enter() admits a caller only while
 * mayStartSpinning allows it for the processor count, and each admission must be paired with one
 * leave().
 */
#include "platform/hand_off.h"

#include <sched.h>

namespace platform {

namespace {
std::atomic<int> gSpinning{0};

int countProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}
}  // namespace

int SpinGate::processors() {
  static const int n = countProcessors();
  return n;
}

bool SpinGate::enter() {
  const int cpus = processors();
  int now = gSpinning.load(std::memory_order_relaxed);
  // A failed compare_exchange_weak reloads now, so the check runs again against the count another
  // thread just set.
  do {
    if (!mayStartSpinning(now, cpus)) return false;
  } while (!gSpinning.compare_exchange_weak(now, now + 1, std::memory_order_relaxed));
  return true;
}

void SpinGate::leave() { gSpinning.fetch_sub(1, std::memory_order_relaxed); }

int SpinGate::spinning() { return gSpinning.load(std::memory_order_relaxed); }

}  // namespace platform
