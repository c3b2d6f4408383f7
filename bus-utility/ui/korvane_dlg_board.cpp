/*
 * Opens, reconfigures and closes a board session. OnBoardConfiguration stops cyclic sending and
 * the open board, runs the configuration dialog, then rebuilds the port tabs, resets the tables
 * and grids of switched or disabled ports, picks the current port and starts the workers.
 * StartWorkerThreads starts a receive and a display thread for plain and card models, and one
 * cyclic-send thread per port only for the plain model. StopBoard clears the run flags, removes a
 * card's cyclic messages, asks the workers to stop, waits for each while still dispatching
 * messages, then closes the board.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTableWidget>
#include <array>
#include <atomic>
#include <system_error>

#include "bus-utility/core/cyclic_send_thread.h"
#include "bus-utility/core/display_thread.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/core/receive_thread.h"
#include "bus-utility/core/worker_wake.h"
#include "bus-utility/ui/config_dlg.h"
#include "bus-utility/ui/flex_grid.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "bus-utility/ui/message_pump.h"
#include "bus-utility/ui/prompter.h"
#include "platform/clocks.h"

namespace korvane {

namespace {

// Set by each worker as it returns: std::thread has no timed join, and StopBoard keeps the
// user-interface thread's messages flowing while it waits.
std::array<std::atomic<bool>, kWorkerThreads> workerEnded{};

// The slot's flag is false while its thread runs and true once the procedure returns, or at once
// if the thread cannot be created.
template <typename Proc>
void startWorker(int slot, Proc proc) {
  ProgramState& s = state();
  workerEnded[slot] = false;
  try {
    s.workerThreads[slot] = std::thread([slot, proc] {
      proc();
      workerEnded[slot] = true;
    });
  } catch (const std::system_error&) {
    // A thread that cannot be created leaves its slot empty; StopBoard skips it.
    workerEnded[slot] = true;
  }
}

// Signals are blocked, so emptying the fields fires no change handlers.
void emptyEditRow(CKorvaneDlg& d) {
  for (QComboBox* c : {d.modeCombo, d.rtrCombo, d.dlenCombo}) {
    const QSignalBlocker block(c);
    c->setEditText(QString());
  }
  for (QLineEdit* e : d.dataEdits) {
    const QSignalBlocker block(e);
    e->clear();
  }
  for (QLineEdit* e : {d.idEdit, d.timerEdit}) {
    const QSignalBlocker block(e);
    e->clear();
  }
}

// Row 0 is the header, so row 1 is the first data row.
void clearGrid(FlexGrid* g) {
  g->Clear();
  g->SetTopRow(1);
}

// Only counts, the filter type and the running flags are reset; the tables' entries stay and are
// no longer counted.
void forgetPortTables(ProgramState& s, int p) {
  s.rxRowCount[p] = 0;
  s.idFilters[p].count = 0;
  s.dataFormats[p].count = 0;
  s.idFilterType[p] = 0;
  for (auto& r : s.rowRunning[p]) r = 0;
}

}  // namespace

int CKorvaneDlg::openBoardNo() const {
  const ProgramState& s = state();
  // A selectedBoard at or above kMaxBoards means no board is selected.
  if (s.selectedBoard >= kMaxBoards) return -1;
  return s.boardTable[s.selectedBoard].boardNo;
}

void CKorvaneDlg::OnBoardConfiguration() {
  ProgramState& s = state();
  // Kept to tell a reconfiguration of the same board from a switch to another one.
  const uint8_t previousBoard = s.selectedBoard;
  // Sending and the board are stopped before the configuration dialog runs, so it always starts
  // with no board running.
  endCyclicSending();
  StopBoard(openBoardNo());

  {
    CConfigDlg dlg(this);
    prompter().runModal(&dlg);
  }

  if (s.boardOpen && s.selectedBoard < kMaxBoards) {
    const BoardEntry& entry = s.boardTable[s.selectedBoard];
    // Capped so a board reporting more ports than kMaxPorts cannot index past the per-port arrays.
    const int ports = std::min<int>(entry.portCount, kMaxPorts);
    setWindowTitle(QStringLiteral("Korvane -- %1").arg(QString::fromStdString(entry.modelName)));
    {
      // No tab signals reach their handlers while the tabs are rebuilt.
      const QSignalBlocker block(tabControl);
      while (tabControl->count() > 0) tabControl->removeTab(0);
      for (int p = 0; p < ports; ++p) {
        tabControl->insertTab(p, QStringLiteral(" Port %1 ").arg(p + 1));
        s.clearRequest[p] = 1;  // the display thread empties the ring and the grid first
      }
    }
    // Same board: grids, tables and edit row are kept, and the current port is dropped only if it
    // is no longer enabled; if it is, the loop below takes the first enabled port.
    if (s.selectedBoard == previousBoard) {
      const uint8_t cp = s.currentPort;
      if (cp != kNone && !(cp < kMaxPorts && s.portEnabled[cp])) s.currentPort = kNone;
    } else {
      for (int p = 0; p < ports; ++p) {
        clearGrid(grids[p]);
        forgetPortTables(s, p);
      }
      emptyEditRow(*this);
      if (s.currentPort != kNone && s.currentPort >= ports) s.currentPort = kNone;
      selectedRow = -1;
    }
    bool anyEnabled = false;
    // Runs over every port, not just the board's: each disabled port loses its tables, list and
    // grid rows.
    for (int p = 0; p < kMaxPorts; ++p) {
      if (s.portEnabled[p]) {
        anyEnabled = true;
        s.rxRunning[p] = 1;
        if (s.currentPort == kNone) s.currentPort = static_cast<uint8_t>(p);
      } else {
        forgetPortTables(s, p);
        s.rxRunning[p] = 0;
        sendLists[p]->setRowCount(0);
        clearGrid(grids[p]);
      }
    }
    if (s.currentPort != kNone) {
      const QSignalBlocker block(tabControl);
      tabControl->setCurrentIndex(s.currentPort);
    }
    ShowPortPage(s.currentPort == kNone ? -1 : static_cast<int>(s.currentPort));
    // No worker starts when no port is enabled.
    if (anyEnabled) StartWorkerThreads();
  } else {
    // No board is open: every port is disabled, its list and grid emptied, and no tab is left.
    s.currentPort = 0;
    {
      const QSignalBlocker block(tabControl);
      while (tabControl->count() > 0) tabControl->removeTab(0);
    }
    for (int p = 0; p < kMaxPorts; ++p) {
      s.portEnabled[p] = 0;
      sendLists[p]->setRowCount(0);
      clearGrid(grids[p]);
      s.rxRowCount[p] = 0;
    }
    emptyEditRow(*this);
    for (int p = 0; p < kMaxPorts; ++p) ShowPortPage(p);  // every port is disabled: hides it
    setWindowTitle(QStringLiteral("Korvane -- No board is used"));
  }
  update();
  UpdateStatusBar();
}

void CKorvaneDlg::StartWorkerThreads() {
  ProgramState& s = state();
  s.workerStopRequest = false;
  // With no board selected, no worker starts; the stop request is still cleared first.
  if (s.selectedBoard >= kMaxBoards) return;
  const BoardEntry& entry = s.boardTable[s.selectedBoard];
  const uint8_t boardNo = entry.boardNo;
  const uint8_t portCount = entry.portCount;
  const bool plain = isPlainModel(entry.modelName);
  // A model that is neither plain nor a card starts no workers.
  if (!plain && !isCardModel(entry.modelName)) return;
  GridRowSink& rows = gridRowSink();
  startWorker(kReceiveThread, [boardNo, portCount] { ReceiveThreadProc(boardNo, portCount); });
  startWorker(kDisplayThread, [portCount, &rows] { DisplayThreadProc(portCount, rows); });
  if (!plain) return;  // the card repeats its cyclic frames by itself
  CyclicErrorSink& errors = cyclicErrorSink();
  for (int p = 0; p < kMaxPorts; ++p)
    startWorker(kFirstCyclicThread + p, [p, &errors] { CyclicSendThreadProc(p, errors); });
}

void CKorvaneDlg::StopBoard(int boardNo) {
  ProgramState& s = state();
  LibraryBindings& lib = bindings();
  for (int p = 0; p < kMaxPorts; ++p) {
    // Cyclic and receive flags are cleared for every port, with a message-pumping pause after
    // each.
    s.cyclicCount[p] = 0;
    s.rxRunning[p] = 0;
    pauseWithMessages();
  }
  // Only a card model holds cyclic messages on the board itself, and they need a real board
  // number.
  const bool card =
      s.selectedBoard < kMaxBoards && isCardModel(s.boardTable[s.selectedBoard].modelName);
  if (card && boardNo >= 0) {
    const auto b = static_cast<uint8_t>(boardNo);
    for (int j = 0; j < kCyclicSlotsPerPort; ++j) {
      // Only the first port's slot table is examined, each slot j paired with cardCyclicHandle[j].
      CyclicSlot& slot = s.cyclicSlots[0][j];
      if (!slot.active) continue;
      slot.active = 0;
      // Each library entry point is checked before use; a message is disabled, then deleted after
      // a pause.
      if (lib.DisableCyclicTxMsg) lib.DisableCyclicTxMsg(b, 1, s.cardCyclicHandle[j]);
      pauseWithMessages();
      if (lib.DeleteCyclicTxMsg) lib.DeleteCyclicTxMsg(b, 1, s.cardCyclicHandle[j]);
    }
  }
  RequestWorkerStop();
  for (int slot = 0; slot < kWorkerThreads; ++slot) {
    std::thread& t = s.workerThreads[slot];
    // A slot whose thread was never started, or was already joined, is skipped.
    if (!t.joinable()) continue;
    // Polls its flag every millisecond and keeps dispatching messages, instead of blocking in
    // join.
    while (!workerEnded[slot]) {
      dispatchPendingMessages();
      platform::sleepMs(1);
    }
    t.join();
    dispatchPendingMessages();  // what the worker posted just before it ended
  }
  // Closes only a board that is open and has a real number.
  if (s.boardOpen && boardNo >= 0 && lib.CloseBoard) lib.CloseBoard(static_cast<uint8_t>(boardNo));
}

}  // namespace korvane
