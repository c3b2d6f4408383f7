#include "kernel-framework/ke_sync.h"

#include <sched.h>

#include <chrono>
#include <thread>
#include <utility>

#include "kernel-framework/interrupt_context.h"
#include "platform/clocks.h"

namespace {
thread_local bool timeless = false;  // see kmdf::TimelessWaits

// An interrupt this thread owes must not wait while it blocks.
void lockHandingOver(std::mutex& m) {
  if (m.try_lock()) return;
  kmdf::interrupt_context::handOverOwed();
  m.lock();
}
}  // namespace

void KeInitializeSpinLock(KSPIN_LOCK*) {}

void KeAcquireSpinLock(KSPIN_LOCK* lock, KIRQL* oldIrql) {
  lockHandingOver(lock->m);
  kmdf::interrupt_context::raiseLevel();
  *oldIrql = PASSIVE_LEVEL;
}

void KeReleaseSpinLock(KSPIN_LOCK* lock, KIRQL) {
  kmdf::interrupt_context::lowerLevel();
  lock->m.unlock();
}

void KeAcquireSpinLockAtDpcLevel(KSPIN_LOCK* lock) {
  lockHandingOver(lock->m);
  kmdf::interrupt_context::raiseLevel();
}

void KeReleaseSpinLockFromDpcLevel(KSPIN_LOCK* lock) {
  kmdf::interrupt_context::lowerLevel();
  lock->m.unlock();
}

void ExInitializeFastMutex(FAST_MUTEX*) {}

void ExAcquireFastMutex(FAST_MUTEX* mutex) { lockHandingOver(mutex->m); }

void ExReleaseFastMutex(FAST_MUTEX* mutex) { mutex->m.unlock(); }

void KeInitializeEvent(KEVENT* event, EVENT_TYPE type, BOOLEAN state) {
  std::lock_guard lk(event->m);
  event->type = type;
  event->signalled = state;
}

LONG KeSetEvent(KEVENT* event, LONG, BOOLEAN) {
  bool was;
  {
    std::lock_guard lk(event->m);
    was = event->signalled;
    event->signalled = true;
  }
  event->bell.ring();
  if (event->type == NotificationEvent)
    event->cv.notify_all();
  else
    event->cv.notify_one();
  return was ? 1 : 0;
}

LONG KeResetEvent(KEVENT* event) {
  std::lock_guard lk(event->m);
  bool was = event->signalled;
  event->signalled = false;
  return was ? 1 : 0;
}

void KeClearEvent(KEVENT* event) { KeResetEvent(event); }

LONG KeReadStateEvent(KEVENT* event) {
  std::lock_guard lk(event->m);
  return event->signalled ? 1 : 0;
}

NTSTATUS KeWaitForSingleObject(KEVENT* event, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               const LARGE_INTEGER* timeout) {
  kmdf::interrupt_context::takeOwed();  // often the very answer waited for
  std::unique_lock lk(event->m);
  auto consume = [event] {
    if (event->type == SynchronizationEvent) event->signalled = false;
    return STATUS_SUCCESS;
  };
  auto signalled = [event] { return event->signalled; };
  if (!timeout) {
    platform::spinThenWait(lk, event->cv, event->bell, platform::kEventSpin, signalled);
    return consume();
  }
  if (timeout->QuadPart > 0) return STATUS_INVALID_PARAMETER;
  if (timeless) return signalled() ? consume() : STATUS_TIMEOUT;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds(-timeout->QuadPart * 100);
  if (!platform::spinThenWaitUntil(lk, event->cv, event->bell, platform::kEventSpin, deadline, signalled))
    return STATUS_TIMEOUT;
  return consume();
}

// A stall polls a device whose answer comes from other threads here (the card's processor, the
// interrupt and deferred routines), or from an interrupt this thread owes and takes at the stall.
// The first stall of a poll only spins: its answer is usually the interrupt taken here, and giving
// the processor away costs a system call each time. Stalls that follow it at once give the
// processor away, so a thread that shares it with the staller is not kept waiting for the
// scheduler's next tick.
void KeStallExecutionProcessor(ULONG microseconds) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kPolling = std::chrono::microseconds(20);  // a stall this soon after the last one polls on
  thread_local Clock::time_point lastStallEnd{};
  const auto start = Clock::now();
  const bool pollingOn = start - lastStallEnd < kPolling;
  // An interrupt taken while stalling counts in the stall's time, as on a processor.
  const auto until = start + std::chrono::microseconds(microseconds);
  kmdf::interrupt_context::takeOwed();
  if (timeless) return;
  while (Clock::now() < until) {
    if (pollingOn)
      ::sched_yield();
    else
      platform::cpuRelax();
  }
  lastStallEnd = Clock::now();
}

ULONGLONG KeQueryInterruptTime() { return ULONGLONG(platform::queryPerformanceCounter() / 100); }

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, const LARGE_INTEGER* interval) {
  kmdf::interrupt_context::takeOwed();
  if (!interval || interval->QuadPart > 0) return STATUS_INVALID_PARAMETER;
  if (timeless) return STATUS_SUCCESS;
  std::this_thread::sleep_for(std::chrono::nanoseconds(-interval->QuadPart * 100));
  return STATUS_SUCCESS;
}

void KeDelayMilliseconds(ULONG ms) {
  LARGE_INTEGER interval = RelativeMilliseconds(ms);
  KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

kmdf::TimelessWaits::TimelessWaits() : previous_(std::exchange(timeless, true)) {}
kmdf::TimelessWaits::~TimelessWaits() { timeless = previous_; }
