/*
 * Moves received frames from each port's ring to the user-interface thread as grid rows.
 * DisplayThreadProc calls DisplayPort for every port in turn. It sleeps on displayWake only after
 * a round in which no port showed anything. DisplayPort serves a clear by discarding the ring's
 * waiting frames, then formats frames one row each and advances readIndex once per batch.
 * rxRowCount numbers the rows and starts again after kGridDataRows.
 */
#include "bus-utility/core/display_thread.h"

#include <memory>

#include "bus-utility/core/grid_cells.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/core/receive_ring.h"

namespace korvane {

namespace {

bool stopRequested() { return state().workerStopRequest.load(std::memory_order_acquire); }

void postOrFree(GridRowSink& sink, std::unique_ptr<GridRowUpdate> row) {
  // On refusal the unique_ptr still owns the row and frees it as it goes out of scope.
  if (sink.post(row.get())) row.release();  // the receiver frees it from now on
}

void postClear(GridRowSink& sink, int port) {
  auto row = std::make_unique<GridRowUpdate>();
  row->port = port;
  // Row -1 marks a clear rather than a data row.
  row->row = -1;
  postOrFree(sink, std::move(row));
}

void showFrame(GridRowSink& sink, int port, const CanPacket& frame) {
  ProgramState& s = state();
  const uint32_t rowNo = s.rxRowCount[port].load(std::memory_order_relaxed) + 1;
  s.rxRowCount[port].store(rowNo, std::memory_order_relaxed);
  auto row = std::make_unique<GridRowUpdate>();
  row->port = port;
  row->row = static_cast<int32_t>(rowNo);
  FormatGridCells(frame, rowNo, s.dataFormats[port], s.ticksPerSecond, *row);
  postOrFree(sink, std::move(row));
  // Once row kGridDataRows has been posted, a clear follows and the next frame is numbered 1
  // again.
  if (rowNo >= static_cast<uint32_t>(kGridDataRows)) {
    postClear(sink, port);
    s.rxRowCount[port].store(0, std::memory_order_relaxed);
  }
}

}  // namespace

bool DisplayPort(int port, GridRowSink& sink) {
  ProgramState& s = state();
  ReceiveRing& ring = s.rings[port];
  // The clear is taken only while the sink has room, so it stays pending rather than being lost.
  // Setting readIndex to writeIndex drops every waiting frame.
  if (sink.hasRoom(port) && s.clearRequest[port].exchange(0, std::memory_order_acq_rel) != 0) {
    ring.readIndex.store(ring.writeIndex.load(std::memory_order_acquire),
                         std::memory_order_release);
    postClear(sink, port);
    s.rxRowCount[port].store(0, std::memory_order_relaxed);
  }
  if (!s.rxRunning[port].load(std::memory_order_acquire)) return false;
  const uint32_t w = ring.writeIndex.load(std::memory_order_acquire);
  uint32_t r = ring.readIndex.load(std::memory_order_relaxed);
  if (r == w || !sink.hasRoom(port)) return false;
  // The count is fixed from the indexes read above; frames stored after that wait for a later
  // pass.
  for (uint32_t n = ringCount(w, r); n > 0; --n) {
    if (stopRequested()) break;
    // A port paused during the batch consumes the rest without showing it.
    if (s.rxRunning[port].load(std::memory_order_acquire)) {
      if (!sink.hasRoom(port)) break;  // the rest waits in the ring, in order
      showFrame(sink, port, ring.slots[r]);
    }
    r = nextRingIndex(r);
  }
  // readIndex is published once, after the batch, with release order, covering frames shown and
  // frames skipped.
  ring.readIndex.store(r, std::memory_order_release);
  return true;
}

void DisplayThreadProc(uint8_t portCount, GridRowSink& sink) {
  const int ports = portCount > kMaxPorts ? kMaxPorts : portCount;
  WorkerWake& wake = state().displayWake;
  while (!stopRequested()) {
    bool served = false;
    for (int p = 0; p < ports; ++p) {
      if (stopRequested()) return;
      // DisplayPort is called before the OR, so every port is served even after one has returned
      // true.
      served = DisplayPort(p, sink) || served;
    }
    if (!served) wake.sleep();
  }
}

void WakeDisplayThread() { state().displayWake.ring(); }

}  // namespace korvane
