// Prints how fast the receive grid takes cell writes at 20001 rows, and how many rows a second
// travel from a ring through the display thread and the dialog's posted rows into a shown grid.
// Runs offscreen unless QT_QPA_PLATFORM says otherwise. Usage: korvane_grid_bench [FRAMES]
#include <QApplication>
#include <QElapsedTimer>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bus-utility/core/display_thread.h"
#include "bus-utility/core/grid_cells.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/core/receive_ring.h"
#include "bus-utility/core/worker_wake.h"
#include "bus-utility/ui/flex_grid.h"
#include "bus-utility/ui/korvane_dlg.h"

using namespace korvane;

namespace {

// Writes rows as the dialog does (14 cells and the top row), letting the event loop run every
// `batch` rows so the view repaints as it would between posted rows.
void gridCellWrites(bool shown) {
  FlexGrid grid;
  grid.SetCols(14);
  grid.SetRows(kGridDataRows + 1);
  grid.resize(800, 300);
  if (shown) grid.show();
  QCoreApplication::processEvents();
  GridRowUpdate row;
  DataFormatTable rules;
  CanPacket frame{};
  frame.dlc = 8;
  QElapsedTimer timer;
  timer.start();
  const int rows = kGridDataRows;
  for (int r = 1; r <= rows; ++r) {
    frame.id = static_cast<uint32_t>(r);
    FormatGridCells(frame, static_cast<uint32_t>(r), rules, 10000.0, row);
    for (int c = 0; c < kGridColumns; ++c) grid.SetTextMatrix(r, c, row.cells[c].data());
    grid.SetTopRow(r > 5 ? r - 5 : 1);
    if (r % 200 == 0) QCoreApplication::processEvents();
  }
  grid.flushChanges();
  QCoreApplication::processEvents();
  const double s = timer.nsecsElapsed() / 1e9;
  std::printf("FlexGrid %s, 20001 rows x 14 columns: %d rows in %.3f s = %.0f rows/s, %.0f cell "
              "updates/s\n",
              shown ? "shown " : "hidden", rows, s, rows / s, rows * 14.0 / s);
}

// Counts the rows the dialog's queue refuses.
class CountingSink : public GridRowSink {
 public:
  explicit CountingSink(GridRowSink& next) : next_(next) {}
  bool post(GridRowUpdate* row) override {
    if (next_.post(row)) return true;
    refused.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  bool hasRoom(int port) override { return next_.hasRoom(port); }
  std::atomic<long> refused{0};

 private:
  GridRowSink& next_;
};

void displayPath(long frames) {
  ProgramState& s = state();
  resetToProgramStart(s);
  CKorvaneDlg dlg;
  s.openConfigOnFirstPaint = 0;
  dlg.grids[0]->SetCols(14);
  dlg.grids[0]->SetRows(kGridDataRows + 1);
  s.portEnabled[0] = 1;
  s.rxRunning[0] = 1;
  s.currentPort = 0;
  s.ticksPerSecond = 10000.0;
  dlg.ShowPortPage(0);
  dlg.show();
  QCoreApplication::processEvents();

  CountingSink sink(dlg.gridRowSink());
  std::atomic<long> fed{0};
  s.workerStopRequest = false;
  // Stands in for the receive thread: fills the ring as fast as there is room.
  std::thread feeder([&] {
    ReceiveRing& ring = s.rings[0];
    uint32_t w = ring.writeIndex.load();
    long n = 0;
    while (n < frames) {
      const uint32_t rd = ring.readIndex.load(std::memory_order_acquire);
      bool stored = false;
      while (n < frames) {
        CanPacket& slot = ring.slots[w];
        slot = CanPacket{};
        slot.id = static_cast<uint32_t>(n & 0x7FF);
        slot.dlc = 8;
        slot.timeStamp = static_cast<uint64_t>(n);
        if (!commitRingSlot(&w, rd)) break;
        ++n;
        stored = true;
      }
      ring.writeIndex.store(w, std::memory_order_release);
      if (stored) WakeDisplayThread();
      fed.store(n, std::memory_order_relaxed);
      if (!stored) std::this_thread::yield();
    }
  });
  std::thread display([&] { DisplayThreadProc(1, sink); });

  QElapsedTimer timer;
  timer.start();
  ReceiveRing& ring = s.rings[0];
  while (fed.load() < frames || ring.readIndex.load() != ring.writeIndex.load())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  RequestWorkerStop();
  display.join();
  feeder.join();
  QCoreApplication::sendPostedEvents();
  dlg.grids[0]->flushChanges();
  QCoreApplication::processEvents();
  const double sec = timer.nsecsElapsed() / 1e9;
  const long refused = sink.refused.load();
  std::printf("display path, ring -> display thread -> posted rows -> shown grid: %ld frames in "
              "%.3f s = %.0f rows/s shown, %ld refused by the full queue\n",
              frames, sec, (frames - refused) / sec, refused);
  s.rxRunning[0] = 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const long frames = argc > 1 ? std::atol(argv[1]) : 200000;
  gridCellWrites(false);
  gridCellWrites(true);
  displayPath(frames);
  return 0;
}
