/*
 * Moves received frames from the board library into each port's ReceiveRing. ReceiveThreadProc
 * loops over the ports until a stop is requested. It sleeps 1 ms on a stopped port or an empty
 * queue, and hands a non-empty queue's count to ReceiveBatch. ReceiveBatch reads each frame
 * straight into the slot at its private write index. It keeps the frame only when the result code,
 * the port's running flag and its ID filter all accept it. It then publishes the index once and
 * wakes the display thread if anything was kept.
 */
#include "bus-utility/core/receive_thread.h"

#include "bus-utility/core/display_thread.h"
#include "bus-utility/core/id_filter.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/core/receive_ring.h"
#include "platform/clocks.h"

namespace korvane {

namespace {
// Besides 0, the one ReceiveMsg result whose frame is kept.
constexpr uint16_t kReceivedWithOverflow = 22;

// The acquire load pairs with the release store in RequestWorkerStop.
bool stopRequested() { return state().workerStopRequest.load(std::memory_order_acquire); }
}  // namespace

bool ReceiveBatch(uint8_t boardNo, int port, uint16_t count) {
  ProgramState& s = state();
  LibraryBindings& lib = bindings();
  ReceiveRing& ring = s.rings[port];
  // The library counts ports from 1 and the state arrays from 0, so port 0 is library port 1.
  const uint8_t libPort = static_cast<uint8_t>(port + 1);
  // Room freed by the display thread during the batch is only used from the next batch on.
  const uint32_t rd = ring.readIndex.load(std::memory_order_acquire);
  // A relaxed load is enough because only this thread ever stores writeIndex.
  const uint32_t start = ring.writeIndex.load(std::memory_order_relaxed);
  uint32_t w = start;
  bool completed = true;
  for (uint16_t i = 0; i < count; ++i) {
    if (stopRequested()) {
      completed = false;
      break;
    }
    CanPacket& slot = ring.slots[w];
    const uint16_t result = lib.ReceiveMsg(boardNo, libPort, &slot);
    // A frame that fails any test leaves w unchanged, so the next frame is read over it.
    if ((result == 0 || result == kReceivedWithOverflow) &&
        s.rxRunning[port].load(std::memory_order_acquire) &&
        PassesIdFilter(s.idFilters[port], s.idFilterType[port].load(std::memory_order_relaxed),
                       slot.id))
      commitRingSlot(&w, rd);  // a full ring keeps w, so the next frame overwrites this one
  }
  // One release store per batch makes every kept slot visible to the display thread's acquire load
  // of writeIndex.
  ring.writeIndex.store(w, std::memory_order_release);
  if (w != start) WakeDisplayThread();
  return completed;
}

void ReceiveThreadProc(uint8_t boardNo, uint8_t portCount) {
  ProgramState& s = state();
  LibraryBindings& lib = bindings();
  // The clamp stops a larger port count from indexing past the per-port arrays.
  const int ports = portCount > kMaxPorts ? kMaxPorts : portCount;
  // Without both exports the thread returns at once.
  if (!lib.RxMsgCount || !lib.ReceiveMsg) return;
  while (!stopRequested()) {
    for (int p = 0; p < ports; ++p) {
      if (stopRequested()) return;
      if (!s.rxRunning[p].load(std::memory_order_acquire)) {
        platform::sleepMs(1);
        continue;
      }
      const uint16_t count = lib.RxMsgCount(boardNo, static_cast<uint8_t>(p + 1));
      if (count == 0) {
        if (stopRequested()) return;
        platform::sleepMs(1);
        continue;
      }
      // False means a stop request, so the thread ends without finishing the pass.
      if (!ReceiveBatch(boardNo, p, count)) return;
    }
  }
}

}  // namespace korvane
