#include "bus-utility/core/cyclic_send_thread.h"

#include <thread>

#include "bus-utility/core/library_bindings.h"
#include "platform/clocks.h"

namespace korvane {

namespace {

// Clears the port's count and every active slot before anything else, then hands the rows over.
void stopPort(ProgramState& s, int port, uint16_t result, CyclicErrorSink& sink) {
  s.cyclicCount[port] = 0;
  CyclicStopReport report;
  report.port = port;
  report.result = result;
  for (CyclicSlot& slot : s.cyclicSlots[port]) {
    if (slot.active.exchange(0) != 0) report.rows[report.rowCount++] = slot.row;
  }
  sink.post(report);
}

}  // namespace

void CyclicSendThreadProc(int port, CyclicErrorSink& sink) {
  ProgramState& s = state();
  const LibraryBindings& lib = bindings();
  // Started only for an open plain board; without one there is nothing to serve.
  if (port < 0 || port >= kMaxPorts || s.selectedBoard >= kMaxBoards || !lib.SendMsg) return;
  const uint8_t boardNo = s.boardTable[s.selectedBoard].boardNo;
  const uint8_t portNo = static_cast<uint8_t>(port + 1);
  std::array<int32_t, kCyclicSlotsPerPort> countdown{};
  uint32_t last = platform::timeGetTime();
  uint32_t elapsed = 0;

  while (!s.workerStopRequest) {
    if (s.cyclicCount[port] == 0) {
      platform::sleepToNextTick();
      continue;
    }
    const uint32_t now = platform::timeGetTime();
    if (now != last) {
      elapsed = now - last;
      last = now;
    }
    if (elapsed == 0) {
      if (port == 0)
        std::this_thread::yield();
      else
        platform::sleepToNextTick();
      continue;
    }
    for (int j = 0; j < kCyclicSlotsPerPort; ++j) {
      CyclicSlot& slot = s.cyclicSlots[port][j];
      if (!slot.active) continue;
      if (countdown[j] >= 2) {
        countdown[j] -= static_cast<int32_t>(elapsed);
        continue;
      }
      countdown[j] = slot.periodMs;
      if (s.workerStopRequest) return;
      const CanPacket frame = slot.msg;
      const uint16_t result = lib.SendMsg(boardNo, portNo, &frame);
      if (result != 0) stopPort(s, port, result, sink);
    }
    elapsed = 0;
  }
}

}  // namespace korvane
