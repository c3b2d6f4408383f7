#include "bus-utility/core/cyclic_send_thread.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

#include "bus-utility/core/library_bindings.h"
#include "platform/clocks.h"

namespace korvane {

namespace {

using Clock = WorkerWake::Clock;
using std::chrono::nanoseconds;

constexpr int64_t kNsPerMs = 1'000'000;

bool stopRequested() { return state().workerStopRequest.load(std::memory_order_acquire); }

// The monotonic time at which the millisecond clock turns to `tick` (at most 2^31 ms away).
Clock::time_point tickStart(uint32_t tick) {
  const int64_t nowMs = platform::queryPerformanceCounter() / kNsPerMs;
  const int64_t ms = nowMs + static_cast<int32_t>(tick - static_cast<uint32_t>(nowMs));
  return Clock::time_point(nanoseconds(ms * kNsPerMs));
}

// How long before its next pass port 1 wakes, to yield the rest of the way so that its frames
// go out as the millisecond turns: as late as its recent sleeps ended, and a little more. Short
// on a quiet machine; on a busy one at most a millisecond, a tenth of a 10 ms period.
class WakeAhead {
 public:
  nanoseconds lead() const { return std::clamp(late_ + kSpare, kLeast, kMost); }
  void sleptUntil(Clock::time_point wakeAt) {
    const nanoseconds late = Clock::now() - wakeAt;
    late_ = std::max(late, late_ - late_ / 8);  // follows a late wake-up at once, an early one slowly
  }

 private:
  static constexpr nanoseconds kLeast{100'000}, kMost{1'000'000}, kSpare{100'000};
  nanoseconds late_{kMost};
};

void yieldUntilTick(uint32_t tick) {
  while (!stopRequested() && static_cast<int32_t>(platform::timeGetTime() - tick) < 0)
    ::sched_yield();
}

// Port 1: sleeps until `wakeAt`, or until a row starts (true).
bool sleepUnlessRowStarts(WorkerWake& wake, WakeAhead& ahead, Clock::time_point wakeAt) {
  while (!stopRequested() && Clock::now() < wakeAt) {
    if (wake.sleepUntil(wakeAt)) return true;
    ahead.sleptUntil(wakeAt);
  }
  return false;
}

// Port 1: sleeps until just before millisecond `tick` begins, then yields until it has begun. A
// row started meanwhile is seen by the pass that follows.
void awaitTick(WorkerWake& wake, WakeAhead& ahead, uint32_t tick) {
  const Clock::time_point wakeAt = tickStart(tick) - ahead.lead();
  while (sleepUnlessRowStarts(wake, ahead, wakeAt)) {
  }
  yieldUntilTick(tick);
}

// Milliseconds after this pass until the next pass that a slot with countdown `c` needs: 0 when
// it is due on the next one; else the pass that brings it below 2, before the one that sends.
uint32_t passesAhead(int32_t c) { return c < 2 ? 0 : static_cast<uint32_t>(c - 1); }

}  // namespace

void CyclicSendThreadProc(int port, CyclicErrorSink& sink) {
  ProgramState& s = state();
  const LibraryBindings& lib = bindings();
  // Started only for an open plain board; without one there is nothing to serve.
  if (port < 0 || port >= kMaxPorts || s.selectedBoard >= kMaxBoards || !lib.SendMsg) return;
  const uint8_t boardNo = s.boardTable[s.selectedBoard].boardNo;
  const uint8_t portNo = static_cast<uint8_t>(port + 1);
  WorkerWake& wake = s.cyclicWakes[port];
  // Port 1 keeps its passes on the turn of the millisecond; the other ports sleep 1 ms a time.
  const bool precise = port == 0;
  std::array<int32_t, kCyclicSlotsPerPort> countdown{};
  uint32_t last = platform::timeGetTime();
  uint32_t elapsed = 0;
  uint32_t ahead = 0;  // port 1: milliseconds after `last` of the next pass that counts
  WakeAhead wakeAhead;

  while (!stopRequested()) {
    if (s.cyclicCount[port] == 0) {
      wake.sleep();  // until a row starts, or the stop
      // The first pass comes as the clock turns, as it would after sleeps of a millisecond.
      if (precise)
        awaitTick(wake, wakeAhead, platform::timeGetTime() + 1);
      else
        platform::sleepToNextTick();
      continue;
    }
    const uint32_t now = platform::timeGetTime();
    if (now != last) {
      elapsed = now - last;
      last = now;
    }
    if (elapsed == 0) {
      if (!precise) {
        platform::sleepToNextTick();
        continue;
      }
      // Passes that change nothing are skipped: sleep to the end of the millisecond before the
      // next pass that counts, or of the one before a pass that only counts down.
      if (sleepUnlessRowStarts(wake, wakeAhead, tickStart(last + ahead + 1) - wakeAhead.lead())) {
        awaitTick(wake, wakeAhead, platform::timeGetTime() + 1);  // a row started: next tick on
        ahead = 0;
        continue;
      }
      yieldUntilTick(last + 1);
      continue;
    }
    const std::array<SlotCopy, kCyclicSlotsPerPort> slots = CopySoftwareSlots(port);
    uint32_t next = UINT32_MAX;
    for (int j = 0; j < kCyclicSlotsPerPort; ++j) {
      if (!slots[j].active) continue;
      if (countdown[j] >= 2) {
        countdown[j] -= static_cast<int32_t>(elapsed);
      } else {
        countdown[j] = slots[j].periodMs;
        if (stopRequested()) return;
        const uint16_t result = lib.SendMsg(boardNo, portNo, &slots[j].msg);
        if (result != 0) {
          // Every slot of the port is inactive from here on.
          sink.post(StopSoftwareSlots(port, result));
          break;
        }
      }
      next = std::min(next, passesAhead(countdown[j]));
    }
    ahead = next == UINT32_MAX ? 0 : next;
    elapsed = 0;
  }
}

}  // namespace korvane
