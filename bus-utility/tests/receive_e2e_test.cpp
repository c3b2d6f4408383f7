// Frames sent with canbus reach the right port's grid, through the real board libraries: a
// simulated plain board and a TQ500 card served by tq500drv, in a private runtime directory.
#include <gtest/gtest.h>
#include <signal.h>

#include <QTabBar>
#include <QTest>
#include <memory>
#include <thread>

#include "bus-utility/core/display_thread.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/core/receive_thread.h"
#include "bus-utility/core/worker_wake.h"
#include "bus-utility/ui/board_opening.h"
#include "bus-utility/ui/flex_grid.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "platform/tests/support/driver_host_process.h"
#include "platform/tests/support/runtime_dir.h"
#include "platform/tests/support/spawned_process.h"
#include "support/driver_host_suite.h"
#include "support/scripted_prompter.h"

namespace korvane {
namespace {

// Before the first library is loaded: this binary sees only the real libraries.
const bool kRealLibraries = (::setenv("TQ500_LIBRARY_PATH", KORVANE_REAL_LIB_DIR, 1),
                             ::setenv("TQ500_VARNKBX_BOARDS", "C200 can0 can0", 1), true);

class ReceiveEndToEnd : public test::DriverHostSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kRealLibraries);
    ExpectCardsPublished();
    if (HasFatalFailure()) return;
    resetToProgramStart(state());
    dlg_ = std::make_unique<CKorvaneDlg>();
    state().openConfigOnFirstPaint = 0;
  }
  void TearDown() override {
    stopThreads();
    dlg_.reset();  // closes the board
  }

  // Opens `entry` with port `port` enabled at 125K, accepting every frame, and starts the
  // receive and display threads as the board switch does.
  void openAndRun(const BoardEntry& entry, int port) {
    ProgramState& s = state();
    s.boardTable[0] = entry;
    s.selectedBoard = 0;
    s.portEnabled[port] = 1;
    s.portConfig[port] = PortConfig{0, 0xFFFFFFFF, 4, 0, 0};
    ASSERT_TRUE(RunBoardOpening(dlg_.get(), true)) << prompter_.transcript().toStdString();
    for (int p = 0; p < entry.portCount; ++p) {
      dlg_->tabControl->addTab(QStringLiteral(" Port %1 ").arg(p + 1));
      s.clearRequest[p] = 1;
    }
    s.rxRunning[port] = 1;
    s.currentPort = static_cast<uint8_t>(port);
    dlg_->tabControl->setCurrentIndex(port);
    dlg_->ShowPortPage(port);
    s.workerStopRequest = false;
    GridRowSink& sink = dlg_->gridRowSink();
    receive_ = std::thread(ReceiveThreadProc, entry.boardNo, entry.portCount);
    display_ = std::thread([&sink, n = entry.portCount] { DisplayThreadProc(n, sink); });
  }
  void stopThreads() {
    RequestWorkerStop();
    if (receive_.joinable()) receive_.join();
    if (display_.joinable()) display_.join();
    QCoreApplication::sendPostedEvents();
  }

  static void send(const char* frame) {
    testsupport::SpawnedProcess canbus({std::string(KORVANE_BIN_DIR) + "/canbus", "send", "can0", frame});
    ASSERT_EQ(canbus.waitExit(), 0) << frame;
  }

  // Texts of grid row `row` of port `port`.
  QStringList rowTexts(int port, int row) {
    QStringList cells;
    for (int c = 0; c < kGridColumns; ++c) cells << dlg_->grids[port]->TextMatrix(row, c);
    return cells;
  }

  // Sends `frame` until a new row shows it and returns that row (0 when it never shows). On a
  // loaded machine the card may answer a fetch late; the library then reports 23 and the frame
  // is dropped, as it would be on the original, so the frame is sent again.
  int sendUntilShown(int port, const char* frame) {
    FlexGrid* grid = dlg_->grids[port];
    int shown = 0;
    while (!grid->TextMatrix(shown + 1, 0).isEmpty()) ++shown;
    for (int attempt = 0; attempt < 5; ++attempt) {
      send(frame);
      if (QTest::qWaitFor([&] { return !grid->TextMatrix(shown + 1, 0).isEmpty(); }, 5000))
        return shown + 1;
    }
    return 0;
  }

  void sendThreeFramesAndCheck(int port) {
    // The opening's clear request is served first, then the frames arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().clearRequest[port] == 0; }, 15000));
    const int rows[3] = {sendUntilShown(port, "123#11223344"), sendUntilShown(port, "1ABCDEF0#0A0B"),
                         sendUntilShown(port, "7FF#R4")};
    ASSERT_EQ(rows[0], 1);
    ASSERT_EQ(rows[1], 2);
    ASSERT_EQ(rows[2], 3);
    QStringList first = rowTexts(port, 1);
    const double seconds = first.takeLast().toDouble();
    EXPECT_GT(seconds, 0.0);
    EXPECT_EQ(first, (QStringList{"1", "11-bit ID", "123", "N", "4", "11", "22", "33", "44", "",
                                  "", "", ""}));
    QStringList second = rowTexts(port, 2);
    EXPECT_GE(second.takeLast().toDouble(), seconds);
    EXPECT_EQ(second, (QStringList{"2", "29-bit ID", "1ABCDEF0", "N", "2", "0A", "0B", "", "", "",
                                   "", "", ""}));
    QStringList third = rowTexts(port, 3);
    third.removeLast();
    EXPECT_EQ(third, (QStringList{"3", "11-bit ID", "7FF", "Y", "4", "", "", "", "", "", "", "",
                                  ""}));
    EXPECT_EQ(dlg_->grids[port]->TextMatrix(4, 0), QString());
    EXPECT_EQ(dlg_->grids[port]->TopRow(), 1);
  }

  test::ScriptedPrompter prompter_;
  std::unique_ptr<CKorvaneDlg> dlg_;
  std::thread receive_;
  std::thread display_;
};


TEST_F(ReceiveEndToEnd, PlainBoardShowsFramesInItsSecondPortsGrid) {
  openAndRun(BoardEntry{"VARN-KBX200", 0, 2}, 1);
  sendThreeFramesAndCheck(1);
  EXPECT_EQ(dlg_->grids[0]->TextMatrix(1, 0), QString());  // port 1 is not enabled
}

TEST_F(ReceiveEndToEnd, CardShowsFramesInItsGrid) {
  openAndRun(BoardEntry{"VARN-TQ500", 0, 1}, 0);
  sendThreeFramesAndCheck(0);
}

}  // namespace
}  // namespace korvane
