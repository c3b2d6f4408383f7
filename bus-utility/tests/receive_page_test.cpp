// The main dialog's receive side over the recording fake libraries: grid rows, the pages, Rx
// Pause / Rx Start, Clear, Goto Last, Scrolling, the status bar, and sorting and the wheel in a
// paused grid.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <thread>

#include "bus-utility/core/display_thread.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/core/worker_wake.h"
#include "bus-utility/ui/flex_grid.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/scoped_env.h"
#include "support/fake_library.h"
#include "support/queued_input.h"
#include "support/scripted_prompter.h"

namespace korvane {
namespace {

// Builds one heap-allocated row for `port` and `row`: cell 0 gets the row number, cell 1 "11-bit
// ID", cell 2 `id` and cell 13 a fixed time stamp, each written with snprintf bounded by
// kCellBytes. The other cells stay as constructed. Callers call release() only once OnGridRow or a
// successful post has taken the row.
std::unique_ptr<GridRowUpdate> makeRow(int port, int row, const char* id = "123") {
  auto r = std::make_unique<GridRowUpdate>();
  r->port = port;
  r->row = row;
  std::snprintf(r->cells[0].data(), kCellBytes, "%d", row);
  std::snprintf(r->cells[1].data(), kCellBytes, "11-bit ID");
  std::snprintf(r->cells[2].data(), kCellBytes, "%s", id);
  std::snprintf(r->cells[13].data(), kCellBytes, "1.234500");
  return r;
}

// Each test builds its own dialog, either through open() or directly, and nothing carries over
// except the library path set once for the suite.
class ReceivePage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Set before any test binds a library, so every bind in this suite loads from the fake library
    // directory.
    setenv("TQ500_LIBRARY_PATH", test::fakeLibraryDir().c_str(), 1);
  }

  // A 4-port plain board (board number 0) or a card (switch 3) open, ports 1 and 3 enabled and
  // running, port 1 shown; no worker thread runs.
  void open(bool card) {
    ProgramState& s = state();
    // Resets the shared program state on every call, so open() can run several times in one test,
    // as the restart-failure loop does.
    resetToProgramStart(s);
    dlg_ = std::make_unique<CKorvaneDlg>();
    s.openConfigOnFirstPaint = 0;
    // The library is bound before the recording fake is attached. A failed bind ends the test
    // here, through ASSERT_TRUE inside this void helper.
    ASSERT_TRUE(card ? BindTq500Library() : BindKbxLibrary());
    fake_ = std::make_unique<test::FakeLibrary>(card ? "TQ500.Dll" : "VARNKBX.Dll");
    // Clears the log so it holds only calls the test makes after opening.
    fake_->clear();
    // The middle number is the board number the fake logs first: the card's 3 gives
    // "TQ500_Reset(3,1)", the plain board's 0 gives "CAN_RxMsgCount(0,1)=2". The last number is
    // the port count that sizes the tabs below.
    s.boardTable[0] = card ? BoardEntry{"VARN-TQ500", 3, 1} : BoardEntry{"VARN-KBX400", 0, 4};
    s.selectedBoard = 0;
    s.boardOpen = 1;
    s.ticksPerSecond = 10000.0;
    const int ports = card ? 1 : 4;
    for (int p = 0; p < ports; ++p) {
      dlg_->tabControl->addTab(QStringLiteral(" Port %1 ").arg(p + 1));
      // Indices 0 and 2 are "Port 1" and "Port 3". rxRunning copies the enabled flag, so only
      // those two ports start running.
      s.portEnabled[p] = (p == 0 || p == 2) ? 1 : 0;
      s.rxRunning[p] = s.portEnabled[p];
    }
    s.currentPort = 0;
    dlg_->tabControl->setCurrentIndex(0);
    // Showing page 0 writes its header row, which ShownPageHasItsHeaderRow reads back.
    dlg_->ShowPortPage(0);
    dlg_->UpdateStatusBar();
  }
  void TearDown() override {
    // The dialog is destroyed before the fake library object, the reverse of the order open()
    // created them in.
    dlg_.reset();
    fake_.reset();
  }
  FlexGrid& grid(int p) { return *dlg_->grids[p]; }
  void fillRows(int port, int count) {
    // Rows go straight into OnGridRow, with no display thread involved. The row count is then set
    // by hand because the pause and Goto Last code read it. For example, 120 rows make a paused
    // grid of 121 rows.
    for (int r = 1; r <= count; ++r) dlg_->OnGridRow(makeRow(port, r).release());
    state().rxRowCount[port] = static_cast<uint32_t>(count);
  }
  // Shown and active, the grid holding the focus, as a user's window is.
  void showAndFocus(int port) {
    // Wheel and typed input need an active window whose grid holds the focus, so the helper waits
    // for activation before focusing the grid.
    dlg_->show();
    dlg_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg_.get()));
    grid(port).setFocus();
    ASSERT_NE(QApplication::focusWidget(), nullptr);
  }

  test::ScriptedPrompter prompter_;
  std::unique_ptr<CKorvaneDlg> dlg_;
  std::unique_ptr<test::FakeLibrary> fake_;
};

TEST_F(ReceivePage, GridsAreSetUpByTheDialog) {
  resetToProgramStart(state());
  dlg_ = std::make_unique<CKorvaneDlg>();
  // Widths in twips from the send list's width W in pixels: W x 600 / 564 for "No." and so on.
  const int w = dlg_->dataEdits[7]->geometry().right() - dlg_->modeCombo->geometry().left() + 1;
  const int widths[14] = {600, 850, 1100, 500, 500, 400, 400, 400, 400, 400, 400, 400, 400, 1400};
  // No board is open in this test, so all eight grids are checked as the constructor alone leaves
  // them.
  for (int p = 0; p < 8; ++p) {
    for (int c = 0; c < 14; ++c) EXPECT_EQ(grid(p).ColWidth(c), w * widths[c] / 564) << c;
    EXPECT_EQ(grid(p).ColAlignment(12), FlexGrid::flexAlignCenterCenter);
    EXPECT_EQ(grid(p).ColAlignment(0), FlexGrid::flexAlignCenterCenter);
    EXPECT_EQ(grid(p).ColAlignment(13), FlexGrid::flexAlignGeneral);
    EXPECT_EQ(grid(p).Cols(), 14);
    // One header row plus 20000 data rows.
    EXPECT_EQ(grid(p).Rows(), 20001);
    EXPECT_EQ(grid(p).TopRow(), 1);
  }
}

TEST_F(ReceivePage, ShownPageHasItsHeaderRow) {
  open(false);
  EXPECT_EQ(grid(0).TextMatrix(0, 0), QStringLiteral("No."));
  EXPECT_EQ(grid(0).TextMatrix(0, 13), QStringLiteral("Time Stamps(s)"));
}

TEST_F(ReceivePage, RowsGoIntoTheirPortsGridAndTheGridFollowsTheNewestRow) {
  open(false);
  dlg_->OnGridRow(makeRow(2, 1, "7FF").release());
  EXPECT_EQ(grid(2).TextMatrix(1, 2), QStringLiteral("7FF"));
  EXPECT_EQ(grid(2).TextMatrix(1, 13), QStringLiteral("1.234500"));
  EXPECT_EQ(grid(0).TextMatrix(1, 2), QString());
  // Rows 1 to 6 fit without moving the top row.
  for (int r = 2; r <= 6; ++r) dlg_->OnGridRow(makeRow(2, r).release());
  EXPECT_EQ(grid(2).TopRow(), 1);
  dlg_->OnGridRow(makeRow(2, 7).release());
  // From here on the top row is the newest row minus 5. Row 7 gives 2 and row 20000 gives 19995.
  EXPECT_EQ(grid(2).TopRow(), 2);  // the newest row is the sixth in view
  dlg_->OnGridRow(makeRow(2, 20000).release());
  EXPECT_EQ(grid(2).TopRow(), 19995);

  state().autoScroll[2] = 0;
  // With autoScroll off, a new row leaves the top row where it is.
  dlg_->OnGridRow(makeRow(2, 100).release());
  EXPECT_EQ(grid(2).TopRow(), 19995);

  // Row -1 is not data but the clear command. It empties the data rows, rewrites the header and
  // returns the top to row 1.
  dlg_->OnGridRow(makeRow(2, -1).release());  // clear
  EXPECT_EQ(grid(2).TextMatrix(1, 2), QString());
  EXPECT_EQ(grid(2).TextMatrix(20000, 0), QString());
  EXPECT_EQ(grid(2).TextMatrix(0, 2), QStringLiteral("ID"));  // the header is written again
  EXPECT_EQ(grid(2).TopRow(), 1);
}

TEST_F(ReceivePage, InvalidRecordsTouchNoGrid) {
  open(false);
  dlg_->OnGridRow(nullptr);
  // Each record lies outside the accepted ranges: port 8 or -1 is outside 0..7, row 20001 is past
  // the last data row, and -2 is below the -1 clear marker.
  for (auto [port, row] : {std::pair{8, 1}, {-1, 1}, {0, 20001}, {0, -2}}) {
    dlg_->OnGridRow(makeRow(port, row, "BAD").release());
  }
  for (int p = 0; p < 8; ++p)
    for (int r : {0, 1, 20000}) EXPECT_NE(grid(p).TextMatrix(r, 2), QStringLiteral("BAD"));
}

// Counts the posted WM_GRID_ROW events that reach the dialog.
class GridRowEvents : public QObject {
 public:
  int count = 0;
  // Returns false, so each counted event still reaches the dialog's own handler.
  bool eventFilter(QObject*, QEvent* e) override {
    count += e->type() == static_cast<QEvent::Type>(WM_GRID_ROW);
    return false;
  }
};

TEST_F(ReceivePage, PostedRowsComeInOneEventAndAreBoundedByAGridAPort) {
  open(false);
  GridRowSink& sink = dlg_->gridRowSink();
  int accepted = 0;
  // One more post than a port can hold. Row numbers run 1..20000 and then wrap to 1.
  for (int i = 0; i < kGridDataRows + 1; ++i) {
    auto row = makeRow(0, i % kGridDataRows + 1);
    if (sink.post(row.get())) {
      // Ownership passes to the sink only when it accepts the row. The refused last row is freed
      // by its unique_ptr.
      row.release();
      ++accepted;
    }
  }
  EXPECT_EQ(accepted, kGridDataRows);
  EXPECT_FALSE(sink.hasRoom(0));
  // The limit is per port, so port 2 still has room while port 0 is full.
  EXPECT_TRUE(sink.hasRoom(2));  // another port's rows are still taken
  auto other = makeRow(2, 1, "222");
  EXPECT_TRUE(sink.post(other.release()));
  GridRowEvents events;
  dlg_->installEventFilter(&events);
  QCoreApplication::sendPostedEvents(dlg_.get());
  // Every pending row for both ports arrives in a single posted event.
  EXPECT_EQ(events.count, 1);
  EXPECT_EQ(grid(0).TextMatrix(kGridDataRows, 0), QStringLiteral("20000"));
  EXPECT_EQ(grid(2).TextMatrix(1, 2), QStringLiteral("222"));
  // Delivery frees port 0's room, and the next post raises a second event.
  EXPECT_TRUE(sink.hasRoom(0));
  auto again = makeRow(0, 1, "ABC");
  EXPECT_TRUE(sink.post(again.release()));
  QCoreApplication::sendPostedEvents(dlg_.get());
  EXPECT_EQ(events.count, 2);
  EXPECT_EQ(grid(0).TextMatrix(1, 2), QStringLiteral("ABC"));
  dlg_->removeEventFilter(&events);
}

// Rows posted by another thread while the dialog keeps handling its events, as a busy user
// interface does: every row reaches its grid. Under ThreadSanitizer the hand-over shows no race.
TEST_F(ReceivePage, RowsPostedWhileTheDialogHandlesEventsAllArrive) {
  open(false);
  constexpr int kRows = 1500;  // per port, ports 1 and 3
  GridRowSink& sink = dlg_->gridRowSink();
  std::atomic<bool> posted{false};
  std::thread poster([&] {
    // Rows alternate between ports 0 and 2, with row i/2+1 and an identifier of i in upper-case
    // hex. For example, i = 27 goes to port 2, row 14, id "1B".
    for (int i = 0; i < 2 * kRows; ++i) {
      const QByteArray id = QByteArray::number(i, 16).toUpper();
      auto row = makeRow((i % 2) * 2, i / 2 + 1, id.constData());
      while (!sink.post(row.get())) std::this_thread::yield();
      row.release();
      // Yields every third row so the two threads interleave more often.
      if (i % 3 == 0) std::this_thread::yield();
    }
    posted = true;
  });
  while (!posted) QCoreApplication::processEvents();
  poster.join();
  // Delivers rows posted after the loop last saw `posted` false.
  QCoreApplication::processEvents();
  for (int i = 0; i < 2 * kRows; ++i)
    ASSERT_EQ(grid((i % 2) * 2).TextMatrix(i / 2 + 1, 2), QString::number(i, 16).toUpper()) << i;
}

TEST_F(ReceivePage, NoRowIsRefusedWhileTheDialogIsBusy) {
  open(false);
  ProgramState& s = state();
  // Three full rings: more rows than the dialog's queue holds, while the dialog handles none.
  const int ports = 3;
  for (int p = 0; p < ports; ++p) {
    // Port 2, index 1, was disabled by open() and is set running here so three rings feed the
    // display thread.
    s.rxRunning[p] = 1;
    ReceiveRing& ring = s.rings[p];
    for (int i = 0; i < kRingSlots - 1; ++i) {
      ring.slots[i] = CanPacket{};
      // Identifiers differ per port: port 1's first slot holds 0x10001, shown as "10001".
      ring.slots[i].id = static_cast<uint32_t>(p * 0x10000 + i + 1);
    }
    // The write index sits just past the last filled slot, so kRingSlots - 1 packets wait in each
    // ring.
    ring.writeIndex = kRingSlots - 1;
  }
  s.workerStopRequest = false;
  GridRowSink& sink = dlg_->gridRowSink();
  std::thread display([&sink] { DisplayThreadProc(ports, sink); });
  // The dialog handles no events during this wait, so the display thread either stalls on a full
  // sink or has counted every row.
  ASSERT_TRUE(testsupport::eventually([&] {
    return s.displayWake.asleep() ||
           s.rxRowCount[0] + s.rxRowCount[1] + s.rxRowCount[2] == ports * (kRingSlots - 1);
  }));
  // Now the dialog takes its rows, and the display thread follows with what waited.
  const bool shown =
      QTest::qWaitFor([&] { return !grid(2).TextMatrix(kRingSlots - 1, 0).isEmpty(); }, 20000);
  // The thread is stopped and joined before the assertion below. A failing ASSERT therefore never
  // leaves a joinable std::thread to be destroyed, which would terminate the program.
  RequestWorkerStop();
  display.join();
  // Delivers rows posted just before the stop.
  QCoreApplication::sendPostedEvents(dlg_.get());
  ASSERT_TRUE(shown);
  for (int p = 0; p < ports; ++p)
    for (int r = 1; r < kRingSlots; ++r) {
      ASSERT_EQ(grid(p).TextMatrix(r, 0), QString::number(r)) << "port " << p + 1;
      ASSERT_EQ(grid(p).TextMatrix(r, 2), QString::number(p * 0x10000 + r, 16).toUpper());
    }
}

TEST_F(ReceivePage, PauseAndResumeAPlainBoardsPort) {
  open(false);
  fillRows(0, 120);
  CanPacket waiting{};
  fake_->pushFrame(0, 1, waiting);
  fake_->pushFrame(0, 1, waiting);
  dlg_->OnRxPause();
  // Pausing reads the pending count, drains both waiting frames, and only then disables the
  // receive interrupt.
  EXPECT_EQ(fake_->log(),
            "CAN_RxMsgCount(0,1)=2\nCAN_ReceiveMsg(0,1)=0\nCAN_ReceiveMsg(0,1)=0\n"
            "CAN_DisableRxIrq(0,1)\n");
  EXPECT_EQ(state().rxRunning[0], 0);
  EXPECT_EQ(dlg_->rxPauseButton->text(), QStringLiteral("Rx Start"));
  // A paused grid shrinks to the row count plus the header: 120 + 1.
  EXPECT_EQ(grid(0).Rows(), 121);  // the paused grid ends at its last row
  EXPECT_EQ(grid(0).TextMatrix(120, 0), QStringLiteral("120"));

  fake_->clear();
  dlg_->OnRxPause();
  // Resuming clears the soft buffer before enabling the interrupt. The grid returns to its full
  // 20001 rows and no message is shown.
  EXPECT_EQ(fake_->log(), "CAN_ClearSoftBuffer(0,1)\nCAN_EnableRxIrq(0,1)\n");
  EXPECT_EQ(state().rxRunning[0], 1);
  EXPECT_EQ(dlg_->rxPauseButton->text(), QStringLiteral("Rx Pause"));
  EXPECT_EQ(grid(0).Rows(), 20001);
  EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(ReceivePage, PauseAndResumeACardsPort) {
  open(true);
  dlg_->OnRxPause();
  // A card's port is paused by a reset.
  EXPECT_EQ(fake_->log(), "TQ500_Reset(3,1)\n");
  fake_->clear();
  dlg_->OnRxPause();
  // Restarting a card reinitialises it and sends the port's configuration again. The configuration
  // logged is what portConfig[0] holds after open().
  EXPECT_EQ(fake_->log(),
            "TQ500_ClearSoftBuffer(3,1)\nTQ500_Init(3,1)\n"
            "TQ500_Config(3,1,{code=00000000,mask=FFFFFFFF,baud=4,bt0=00,bt1=00})\n");
  EXPECT_EQ(state().rxRunning[0], 1);
}

// One failing restart: an environment variable that makes a fake call return an error code, the
// calls expected in the log, and the warning text expected.
struct RestartFailure {
  const char* variable;
  const char* value;
  const char* calls;
  const char* message;
};

TEST_F(ReceivePage, ACardThatRefusesTheRestartStaysPaused) {
  const RestartFailure cases[] = {
      {"FAKE_RESULT_TQ500_Init", "5", "TQ500_ClearSoftBuffer(3,1)\nTQ500_Init(3,1)\n",
       "Re-Start error, error code = 5"},
      {"FAKE_RESULT_TQ500_Config", "7",
       "TQ500_ClearSoftBuffer(3,1)\nTQ500_Init(3,1)\n"
       "TQ500_Config(3,1,{code=00000000,mask=FFFFFFFF,baud=4,bt0=00,bt1=00})\n",
       "Re-Start error, error code = 7"},
  };
  for (const RestartFailure& c : cases) {
    SCOPED_TRACE(c.variable);
    open(true);
    // The prompter lives across loop iterations, so each case starts with no messages.
    prompter_.messages.clear();
    dlg_->OnRxPause();
    // Cleared after the pause, so the log holds only the restart's calls.
    fake_->clear();
    // The failure applies only for this iteration; ScopedEnv restores the variable when it leaves
    // scope.
    testsupport::ScopedEnv failure(c.variable, c.value);
    dlg_->OnRxPause();
    // An Init failure with 5 stops before Config. A Config failure with 7 logs all three calls.
    EXPECT_EQ(fake_->log(), c.calls);
    ASSERT_EQ(prompter_.messages.size(), 1u);
    EXPECT_EQ(prompter_.messages[0].text, QString::fromLatin1(c.message));
    EXPECT_EQ(prompter_.messages[0].caption, QStringLiteral("Warnning"));
    EXPECT_EQ(prompter_.messages[0].icon, MsgIcon::Warning);
    // After a failed restart the port stays paused and the button still offers "Rx Start".
    EXPECT_EQ(state().rxRunning[0], 0);
    EXPECT_EQ(dlg_->rxPauseButton->text(), QStringLiteral("Rx Start"));
  }
}

TEST_F(ReceivePage, ClearOfAnEnabledPortGoesThroughTheDisplayThread) {
  open(false);
  fillRows(0, 10);
  dlg_->OnClear();
  EXPECT_EQ(state().clearRequest[0], 1u);
  // No display thread runs here, so the enabled port's request stays pending and its rows stay.
  EXPECT_EQ(grid(0).TextMatrix(10, 0), QStringLiteral("10"));  // the thread clears it
}

TEST_F(ReceivePage, ClearOfADisabledPortClearsItsGridAtOnce) {
  open(false);
  fillRows(1, 10);
  grid(1).SetTopRow(5);
  state().currentPort = 1;
  // Port index 1 is disabled, so no thread would serve a request and the dialog clears the grid
  // itself.
  dlg_->OnClear();
  EXPECT_EQ(state().clearRequest[1], 0u);
  EXPECT_EQ(grid(1).TextMatrix(10, 0), QString());
  EXPECT_EQ(grid(1).TextMatrix(0, 0), QStringLiteral("No."));
  EXPECT_EQ(grid(1).TopRow(), 1);
  EXPECT_EQ(state().rxRowCount[1], 0u);
}

TEST_F(ReceivePage, GotoLastBringsTheNewestRowIntoView) {
  open(false);
  // The top row becomes the row count minus 5, but never less than 1. For example, 3 rows give 1,
  // 7 give 2 and 100 give 95.
  for (auto [rows, top] : {std::pair{3u, 1}, {5u, 1}, {6u, 1}, {7u, 2}, {100u, 95}, {20000u, 19995}}) {
    state().rxRowCount[0] = rows;
    // Starting from an unrelated top row shows each result comes from the count alone.
    grid(0).SetTopRow(1000);
    dlg_->OnGotoLast();
    EXPECT_EQ(grid(0).TopRow(), top) << rows;
  }
}

TEST_F(ReceivePage, ScrollingButtonTurnsTheFollowingOnAndOff) {
  open(false);
  QPushButton* button = dlg_->scrollButtons[0];
  // The button can be visible only once the dialog is shown, which this test does not do.
  EXPECT_TRUE(button->isVisible() || !dlg_->isVisible());
  // The button starts checked, matching autoScroll on. Each click flips autoScroll[0].
  EXPECT_TRUE(button->isChecked());
  button->click();
  EXPECT_EQ(state().autoScroll[0], 0);
  button->click();
  EXPECT_EQ(state().autoScroll[0], 1);
}

// One port configuration and the five pane texts it must produce.
struct StatusCase {
  const char* name;
  PortConfig config;
  QStringList panes;
};

TEST_F(ReceivePage, StatusBarTexts) {
  open(false);
  const StatusCase cases[] = {
      {"user timing", {0x78563412, 0xFFFFFF00, 0, 0x03, 0x1C},
       {"Board No : 0", "Port Status : Enable", "User Define: 03,1C", "ACC Code : 12,34,56,78",
        "ACC Mask : 00,FF,FF,FF"}},
      {"10K", {0, 0xFFFFFFFF, 1, 0, 0},
       {"Board No : 0", "Port Status : Enable", "Baud Rate : 10 K", "ACC Code : 00,00,00,00",
        "ACC Mask : FF,FF,FF,FF"}},
      {"125K", {0, 0, 4, 0, 0},
       {"Board No : 0", "Port Status : Enable", "Baud Rate : 125 K", "ACC Code : 00,00,00,00",
        "ACC Mask : 00,00,00,00"}},
      {"1M", {0, 0, 8, 0, 0},
       {"Board No : 0", "Port Status : Enable", "Baud Rate : 1 M", "ACC Code : 00,00,00,00",
        "ACC Mask : 00,00,00,00"}},
      // Above 8 the timing is the user's, as for 0 (such indices come from files).
      {"index 9", {0, 0, 9, 0x03, 0x1C},
       {"Board No : 0", "Port Status : Enable", "User Define: 03,1C", "ACC Code : 00,00,00,00",
        "ACC Mask : 00,00,00,00"}},
      {"index 255", {0, 0, 255, 0xBF, 0x00},
       {"Board No : 0", "Port Status : Enable", "User Define: BF,00", "ACC Code : 00,00,00,00",
        "ACC Mask : 00,00,00,00"}},
  };
  for (const StatusCase& c : cases) {
    state().portConfig[0] = c.config;
    dlg_->UpdateStatusBar();
    QStringList panes;
    for (QLabel* l : dlg_->statusPanes) panes << l->text();
    EXPECT_EQ(panes, c.panes) << c.name;
  }
  state().boardTable[0].boardNo = 7;
  // For a disabled port, every pane except the board number reads "Disable".
  state().currentPort = 1;  // disabled
  dlg_->UpdateStatusBar();
  QStringList panes;
  for (QLabel* l : dlg_->statusPanes) panes << l->text();
  EXPECT_EQ(panes, (QStringList{"Board No : 7", "Port Status : Disable", "Baud Rate : Disable",
                                "ACC Code : Disable", "ACC Mask : Disable"}));
  // With the board closed, even the board number pane reads "Disable".
  state().boardOpen = 0;
  dlg_->UpdateStatusBar();
  EXPECT_EQ(dlg_->statusPanes[0]->text(), QStringLiteral("Board No : Disable"));
}

TEST_F(ReceivePage, TabClickSwitchesThePage) {
  open(false);
  dlg_->show();
  // The shown tab again: nothing happens.
  dlg_->sendButton->setText(QStringLiteral("Pause"));
  dlg_->OnTabClick();
  EXPECT_EQ(dlg_->sendButton->text(), QStringLiteral("Pause"));

  // Port 2 is left paused, so its page must show "Rx Start".
  state().rxRunning[2] = 0;
  dlg_->tabControl->setCurrentIndex(2);
  dlg_->OnTabClick();
  EXPECT_EQ(state().currentPort, 2);
  EXPECT_FALSE(dlg_->grids[0]->isVisible());
  EXPECT_FALSE(dlg_->sendLists[0]->isVisible());
  EXPECT_FALSE(dlg_->scrollButtons[0]->isVisible());
  EXPECT_TRUE(dlg_->grids[2]->isVisible());
  EXPECT_TRUE(dlg_->sendLists[2]->isVisible());
  EXPECT_TRUE(dlg_->scrollButtons[2]->isVisible());
  EXPECT_EQ(dlg_->rxPauseButton->text(), QStringLiteral("Rx Start"));
  EXPECT_EQ(dlg_->sendButton->text(), QStringLiteral("Send"));
  // Switching pages resets the send side: no send row selected, the send button reads "Send", and
  // the data length combo is set to index 8.
  EXPECT_EQ(dlg_->selectedRow, -1);
  EXPECT_EQ(dlg_->dlenCombo->currentIndex(), 8);
  EXPECT_EQ(grid(2).TextMatrix(0, 1), QStringLiteral("Mode"));
  EXPECT_EQ(dlg_->statusPanes[1]->text(), QStringLiteral("Port Status : Enable"));

  // A port that is not enabled: its page and the shared controls are hidden, its row flags
  // cleared.
  state().rowRunning[1][4] = 1;
  dlg_->tabControl->setCurrentIndex(1);
  dlg_->OnTabClick();
  EXPECT_EQ(state().currentPort, 1);
  EXPECT_FALSE(dlg_->grids[2]->isVisible());
  EXPECT_FALSE(dlg_->grids[1]->isVisible());
  EXPECT_FALSE(dlg_->rxPauseButton->isVisible());
  EXPECT_FALSE(dlg_->idEdit->isVisible());
  EXPECT_EQ(state().rowRunning[1][4], 0);
  EXPECT_EQ(dlg_->statusPanes[1]->text(), QStringLiteral("Port Status : Disable"));
}

// Port 0 holds 20 rows in a paused, shown and focused grid. Rows 3..9 carry the identifiers
// 9,1,7,2,8,6,4 used by the sort tests.
class PausedGrid : public ReceivePage {
 protected:
  void SetUp() override {
    open(false);
    // Identifiers of rows 1..20, column 2.
    const char* ids[] = {"5", "3", "9", "1", "7", "2", "8", "6", "4", "A",
                         "B", "C", "D", "E", "F", "10", "11", "12", "13", "14"};
    for (int r = 1; r <= 20; ++r) dlg_->OnGridRow(makeRow(0, r, ids[r - 1]).release());
    state().rxRowCount[0] = 20;
    dlg_->OnRxPause();
    // Pausing after 20 rows shrinks the grid to 21 rows.
    ASSERT_EQ(grid(0).Rows(), 21);
    showAndFocus(0);
  }
  void select(int row, int col, int rowSel, int colSel) {
    // Row and Col set the anchor cell, and RowSel and ColSel set the far corner of the selection.
    grid(0).SetRow(row);
    grid(0).SetCol(col);
    grid(0).SetRowSel(rowSel);
    grid(0).SetColSel(colSel);
  }
  void doubleClick() {
    // The double click is sent straight to the viewport's centre rather than queued.
    const QPoint at = grid(0).viewport()->rect().center();
    QMouseEvent e(QEvent::MouseButtonDblClick, at, grid(0).viewport()->mapToGlobal(at),
                  Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid(0).viewport(), &e);
  }
  void wheel(int delta) {
    // A delta of 120 is one notch; negative values scroll toward later rows.
    const QPoint at = grid(0).viewport()->rect().center();
    QWheelEvent e(at, grid(0).viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                  Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(grid(0).viewport(), &e);
  }
  QStringList ids(int first, int last) {
    QStringList texts;
    for (int r = first; r <= last; ++r) texts << grid(0).TextMatrix(r, 2);
    return texts;
  }
};

TEST_F(PausedGrid, DoubleClickSortsTheSelectedRowsDescendingThenAscending) {
  select(3, 2, 9, 2);
  // Rows 3..9 become 9,8,7,6,4,2,1. Rows 1, 2 and 10 lie outside the selection and stay put.
  doubleClick();
  EXPECT_EQ(ids(1, 10), (QStringList{"5", "3", "9", "8", "7", "6", "4", "2", "1", "A"}));
  EXPECT_EQ(state().gridSortDirection[0], 1);
  select(3, 2, 9, 2);
  doubleClick();
  EXPECT_EQ(ids(1, 10), (QStringList{"5", "3", "1", "2", "4", "6", "7", "8", "9", "A"}));
  EXPECT_EQ(state().gridSortDirection[0], 0);
  // Whole rows move: the number cell went with its identifier.
  EXPECT_EQ(grid(0).TextMatrix(3, 0), QStringLiteral("4"));
}

TEST_F(PausedGrid, NoSortWithinOneRowOverColumnsOrInARunningGrid) {
  const QStringList before = ids(1, 20);
  // A selection of one row or spanning two columns leaves the rows and the sort direction
  // unchanged.
  select(3, 2, 3, 2);  // one row
  doubleClick();
  select(3, 1, 9, 2);  // two columns
  doubleClick();
  EXPECT_EQ(ids(1, 20), before);
  EXPECT_EQ(state().gridSortDirection[0], 0);
  // Once the grid runs again, even a valid selection is not sorted.
  state().rxRunning[0] = 1;
  select(3, 2, 9, 2);
  doubleClick();
  EXPECT_EQ(ids(1, 20), before);
}

TEST_F(PausedGrid, WheelMovesThreeRowsBetweenRowOneAndOneBeforeTheLimit) {
  // More rows than fit, so the grid can scroll.
  dlg_->OnRxPause();  // resume to write more rows
  for (int r = 21; r <= 200; ++r) dlg_->OnGridRow(makeRow(0, r).release());
  state().rxRowCount[0] = 200;
  grid(0).SetTopRow(1);
  dlg_->OnRxPause();
  grid(0).setFocus();
  const int limit = grid(0).VScrollLimit();
  ASSERT_GT(limit, 10);
  wheel(-120);
  // Each notch moves the top row by three: from 1 to 4 and 7, then back to 4 and 1.
  EXPECT_EQ(grid(0).TopRow(), 4);
  wheel(-120);
  EXPECT_EQ(grid(0).TopRow(), 7);
  wheel(120);
  EXPECT_EQ(grid(0).TopRow(), 4);
  wheel(120);
  EXPECT_EQ(grid(0).TopRow(), 1);
  wheel(120);
  // Row 1 is the lower bound, so a further notch up changes nothing.
  EXPECT_EQ(grid(0).TopRow(), 1);
  grid(0).SetTopRow(limit - 2);
  wheel(-120);
  // From limit - 2, one notch stops at limit - 1 rather than going on to limit + 1.
  EXPECT_EQ(grid(0).TopRow(), limit - 1);
  wheel(-120);
  EXPECT_EQ(grid(0).TopRow(), limit - 1);

  // A running grid: the program adds nothing to the wheel.
  state().rxRunning[0] = 1;
  // While the port runs, the program does not move the top row on a wheel event.
  grid(0).SetTopRow(10);
  wheel(-120);
  EXPECT_EQ(grid(0).TopRow(), 10);
}

// A notch of a real wheel reaches the grid's viewport, which passes it on to the grid: the rows
// move once.
TEST_F(PausedGrid, ANotchOfTheWheelMovesThreeRowsOnce) {
  // 200 rows, as a pause after them leaves the grid; the grid follows no new row.
  state().autoScroll[0] = 0;
  // Sizes the grid as a pause after 200 rows would, without the resume and pause calls. autoScroll
  // is off, so the rows written next leave the top row at 10.
  grid(0).SetRows(201);
  for (int r = 21; r <= 200; ++r) dlg_->OnGridRow(makeRow(0, r).release());
  state().rxRowCount[0] = 200;
  grid(0).SetTopRow(10);
  // Pushes pending changes and runs the event loop so the scroll bar position catches up with
  // TopRow before any wheel arrives.
  grid(0).flushChanges();
  QCoreApplication::processEvents();
  ASSERT_EQ(grid(0).VScrollPos(), 10);
  for (const auto& [delta, top] : {std::pair{-120, 13}, {120, 10}}) {
    // Unlike wheel(), the notch goes through the event queue, so the viewport and the grid both
    // see it. The check for 13 rather than 16 shows it moved the rows only once.
    test::queueWheel(grid(0).viewport(), delta);
    QCoreApplication::processEvents();
    EXPECT_EQ(grid(0).TopRow(), top) << delta;
  }
}

}  // namespace
}  // namespace korvane
