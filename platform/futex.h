// Thin wrappers around the futex calls on words that several processes map.
#pragma once
#include <cstdint>

namespace platform {

enum class FutexResult { Woken, Timeout, Failed };

// Sleeps while *word still holds `expected`, until woken or until the absolute deadline on the
// monotonic clock in nanoseconds (negative: no deadline). Woken also covers a changed value and
// signals; callers re-check their condition in every case.
FutexResult futexWait(uint32_t* word, uint32_t expected, int64_t deadlineNs);

// Wakes every sleeper on the word, in any process that maps it.
void futexWakeAll(uint32_t* word);

// Absolute deadline for a time limit in milliseconds; negative limits mean none.
int64_t deadlineAfterMs(int timeoutMs);

}  // namespace platform
