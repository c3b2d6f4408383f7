/*
 * Reads and changes the CPU affinity of the calling thread (pid 0). ScopedAffinity saves the old
 * mask, applies the requested cores, and restores the old mask only if applying succeeded. An
 * empty list, or a failure to read the mask, leaves the affinity untouched.
 */
#include "platform/tests/support/affinity.h"

namespace testsupport {

std::vector<int> allowedCores() {
  cpu_set_t set;
  std::vector<int> cores;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

ScopedAffinity::ScopedAffinity(const std::vector<int>& cores) {
  if (cores.empty()) return;
  if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  applied_ = ::sched_setaffinity(0, sizeof set, &set) == 0;
}

ScopedAffinity::~ScopedAffinity() {
  if (applied_) ::sched_setaffinity(0, sizeof saved_, &saved_);
}

}  // namespace testsupport
