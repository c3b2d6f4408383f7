// Kernel synchronisation: spin locks, events with relative time-outs, stalls, delays, interlocked
// operations and memory barriers.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <type_traits>

#include "kernel-framework/wdf_types.h"
#include "platform/hand_off.h"

// ---- spin locks ----
// Held only for short stretches; a mutex here, since every "processor" is a thread.
struct KSPIN_LOCK {
  std::mutex m;
};
void KeInitializeSpinLock(KSPIN_LOCK* lock);
void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql);
void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL oldIrql);
// The deferred routine runs at dispatch level already.
void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock);
void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock);

// ---- fast mutexes ----
// Held at passive level, also across waits and named-event opens; never taken by an interrupt or
// deferred routine.
struct FAST_MUTEX {
  std::mutex m;
};
void ExInitializeFastMutex(FAST_MUTEX* mutex);
void ExAcquireFastMutex(FAST_MUTEX* mutex);
void ExReleaseFastMutex(FAST_MUTEX* mutex);

// Holds a fast mutex for a scope, so no return path leaves it taken.
class FastMutexGuard {
 public:
  explicit FastMutexGuard(FAST_MUTEX* mutex) : mutex_(mutex) { ExAcquireFastMutex(mutex_); }
  ~FastMutexGuard() { ExReleaseFastMutex(mutex_); }
  FastMutexGuard(const FastMutexGuard&) = delete;
  FastMutexGuard& operator=(const FastMutexGuard&) = delete;

 private:
  FAST_MUTEX* mutex_;
};

// ---- events ----
enum EVENT_TYPE { NotificationEvent, SynchronizationEvent };
enum KWAIT_REASON { Executive };
enum KPROCESSOR_MODE { KernelMode, UserMode };
constexpr LONG IO_NO_INCREMENT = 0;

struct KEVENT {
  std::mutex m;
  std::condition_variable cv;
  platform::Doorbell bell;  // rung when set
  bool signalled = false;
  EVENT_TYPE type = NotificationEvent;
};
void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state);
LONG KeSetEvent(KEVENT* event, LONG increment, BOOLEAN wait);  // previous state
LONG KeResetEvent(KEVENT* event);                              // previous state
void KeClearEvent(KEVENT* event);
LONG KeReadStateEvent(KEVENT* event);

// timeout: null waits forever; a negative value is relative, in 100 ns units; a positive value is
// an absolute time and is not used by this framework (STATUS_INVALID_PARAMETER).
// Returns STATUS_SUCCESS when signalled, STATUS_TIMEOUT (a success status) when the time passed.
NTSTATUS KeWaitForSingleObject(KEVENT* event, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                               BOOLEAN alertable, const LARGE_INTEGER* timeout);

// Relative time-out of the given milliseconds, in the form the wait takes.
constexpr LARGE_INTEGER RelativeMilliseconds(LONG64 ms) { return LARGE_INTEGER{-ms * 10000}; }

// ---- time ----
void KeStallExecutionProcessor(ULONG microseconds);  // busy wait of at least that long
ULONGLONG KeQueryInterruptTime();  // 100 ns units from an arbitrary start; never goes back
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, const LARGE_INTEGER* interval);
void KeDelayMilliseconds(ULONG ms);  // KeDelayExecutionThread with a relative interval

namespace kmdf {
// While one lives on a thread, that thread's timed waits, delays and stalls take no time: a wait
// not satisfied at once times out at once. Only for a world where nothing comes while a request
// waits, such as a card that answers within the access that commands it (the fuzz target).
class TimelessWaits {
 public:
  TimelessWaits();
  ~TimelessWaits();
  TimelessWaits(const TimelessWaits&) = delete;
  TimelessWaits& operator=(const TimelessWaits&) = delete;

 private:
  bool previous_;
};
}  // namespace kmdf

// ---- interlocked operations and barriers ----
// On plain 32-bit fields (through std::atomic_ref) and on std::atomic fields alike.
template <class T>
concept Interlockable32 = std::is_same_v<T, LONG> || std::is_same_v<T, ULONG>;

template <Interlockable32 T> T InterlockedIncrement(T* p) { return std::atomic_ref<T>(*p).fetch_add(1) + 1; }
template <Interlockable32 T> T InterlockedDecrement(T* p) { return std::atomic_ref<T>(*p).fetch_sub(1) - 1; }
template <Interlockable32 T> T InterlockedExchange(T* p, T v) { return std::atomic_ref<T>(*p).exchange(v); }
template <Interlockable32 T> T InterlockedOr(T* p, T v) { return std::atomic_ref<T>(*p).fetch_or(v); }
template <Interlockable32 T> T InterlockedAnd(T* p, T v) { return std::atomic_ref<T>(*p).fetch_and(v); }
template <Interlockable32 T> T InterlockedCompareExchange(T* p, T exchange, T comparand) {
  std::atomic_ref<T>(*p).compare_exchange_strong(comparand, exchange);
  return comparand;
}

template <Interlockable32 T> T InterlockedIncrement(std::atomic<T>* p) { return p->fetch_add(1) + 1; }
template <Interlockable32 T> T InterlockedDecrement(std::atomic<T>* p) { return p->fetch_sub(1) - 1; }
template <Interlockable32 T> T InterlockedExchange(std::atomic<T>* p, T v) { return p->exchange(v); }
template <Interlockable32 T> T InterlockedOr(std::atomic<T>* p, T v) { return p->fetch_or(v); }
template <Interlockable32 T> T InterlockedAnd(std::atomic<T>* p, T v) { return p->fetch_and(v); }
template <Interlockable32 T> T InterlockedCompareExchange(std::atomic<T>* p, T exchange, T comparand) {
  p->compare_exchange_strong(comparand, exchange);
  return comparand;
}

inline void KeMemoryBarrier() { std::atomic_thread_fence(std::memory_order_seq_cst); }
