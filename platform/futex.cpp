// Shared (not process-private) futexes: the words live in files that several processes map.
#include "platform/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "platform/clocks.h"

namespace platform {

FutexResult futexWait(uint32_t* word, uint32_t expected, int64_t deadlineNs) {
  timespec until {};
  timespec* timeout = nullptr;
  if (deadlineNs >= 0) {
    until.tv_sec = deadlineNs / 1'000'000'000;
    until.tv_nsec = deadlineNs % 1'000'000'000;
    timeout = &until;
  }
  // WAIT_BITSET takes an absolute CLOCK_MONOTONIC deadline, so retries never stretch the limit.
  long rc = ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, expected, timeout, nullptr,
                      FUTEX_BITSET_MATCH_ANY);
  if (rc == 0) return FutexResult::Woken;
  switch (errno) {
    case EAGAIN:
    case EINTR:
      return FutexResult::Woken;
    case ETIMEDOUT:
      return FutexResult::Timeout;
    default:
      return FutexResult::Failed;
  }
}

void futexWakeAll(uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

int64_t deadlineAfterMs(int timeoutMs) {
  if (timeoutMs < 0) return -1;
  return queryPerformanceCounter() + int64_t{timeoutMs} * 1'000'000;
}

}  // namespace platform
