// Process-shared futex calls on a 32-bit word in shared memory.
#pragma once
#include <atomic>
#include <cstdint>

namespace sim {

// Sleeps while *word == expected, at most timeoutMs (< 0: no limit). Returns false on time-out.
bool futexWait(std::atomic<uint32_t>& word, uint32_t expected, int timeoutMs);
void futexWakeAll(std::atomic<uint32_t>& word);

}  // namespace sim
