#include "simulation/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>

namespace sim {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);

static long futex(std::atomic<uint32_t>& word, int op, uint32_t value, const timespec* timeout) {
  // No FUTEX_PRIVATE_FLAG: the word lives in memory shared between processes.
  return syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), op, value, timeout, nullptr, 0);
}

bool futexWait(std::atomic<uint32_t>& word, uint32_t expected, int timeoutMs) {
  timespec ts{};
  const timespec* tp = nullptr;
  if (timeoutMs >= 0) {
    ts.tv_sec = timeoutMs / 1000;
    ts.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
    tp = &ts;
  }
  if (futex(word, FUTEX_WAIT, expected, tp) == 0) return true;
  return errno != ETIMEDOUT;  // EAGAIN (word changed) and EINTR count as a wake-up
}

void futexWakeAll(std::atomic<uint32_t>& word) { futex(word, FUTEX_WAKE, INT_MAX, nullptr); }

}  // namespace sim
