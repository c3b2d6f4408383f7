// What the benchmarks of the card library need to run a case in processes of its own: records
// shared with forked clients and the clients' states, beside a driver host (driver_run.h).
#pragma once
#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <new>
#include <thread>

#include "driver_run.h"
#include "process_figures.h"

namespace bench {

// A record in memory shared with the forked clients.
template <typename T>
class SharedRecord {
 public:
  SharedRecord() {
    void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    record_ = new (p) T;
  }
  ~SharedRecord() {
    record_->~T();
    munmap(record_, sizeof(T));
  }
  SharedRecord(const SharedRecord&) = delete;
  SharedRecord& operator=(const SharedRecord&) = delete;
  T* operator->() const { return record_; }
  T& operator*() const { return *record_; }

 private:
  T* record_;
};

enum State { kStarting = 0, kReady = 1, kFinished = 2, kFailed = -1 };

// Waits until the client's state is at least `wanted`; false when it failed or after the limit.
inline bool awaitState(const std::atomic<int>& state, int wanted, double limitSeconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(limitSeconds);
  while (std::chrono::steady_clock::now() < end) {
    const int s = state.load(std::memory_order_acquire);
    if (s == kFailed) return false;
    if (s >= wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}


}  // namespace bench
