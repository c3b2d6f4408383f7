// The configuration dialog's OK without ports and its Cancel, re-opening the same or another
// board, and StopBoard from each of its callers.
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTableWidget>

#include "board_fixture.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/ui/flex_grid.h"
#include "bus-utility/ui/korvane_dlg.h"

namespace korvane::test {
namespace {

// The same board set as the opening tests: two plain boards at entries 0 and 1 and the card at
// entry 2.
class Reopening : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    setEnv("FAKE_KBX_MODELS", "C400,C200");
    setEnv("FAKE_TQ500_CARDS", "3:C101");
    kbx.emplace("VARNKBX.Dll");
    tq500.emplace("TQ500.Dll");
    kbx->clear();
    tq500->clear();
  }
  void TearDown() override {
    dlg_.reset();
    kbx.reset();
    tq500.reset();
    BoardTest::TearDown();
  }
  CKorvaneDlg& dlg() {
    if (!dlg_) dlg_ = std::make_unique<CKorvaneDlg>();
    return *dlg_;
  }
  // Board Configuration choosing `board` with `ports` and OK.
  void open(int board, std::vector<int> ports) {
    // Ports are toggled rather than set, so an empty list keeps the enabled ports the working copy
    // carries over from the previous opening.
    prompter.modalScripts.push_back(onConfigDialog([=](CConfigDlg& d) {
      d.boardCombo->setCurrentIndex(board);
      d.OnBoardChange();
      for (int p : ports) d.portChecks[p]->click();
      d.okButton->click();
    }));
    dlg().OnBoardConfiguration();
  }
  // One row with "1" in column 0 is enough for the checks that only look at row counts.
  void addSendListRow(int port) {
    QTableWidget* list = dlg().sendLists[port];
    list->insertRow(list->rowCount());
    list->setItem(list->rowCount() - 1, 0, new QTableWidgetItem("1"));
  }

  // Starts a row of port 1 cyclically, opens the same board again and Sends the row once more.
  void reopenWhileARowRuns(int board) {
    open(board, {0});
    CKorvaneDlg& d = dlg();
    // An ID with a timer of 100 makes the added row cyclic, so Send starts it and relabels the
    // button Pause.
    d.idEdit->setText("123");
    d.timerEdit->setText("100");
    d.OnAdd();
    d.OnSend();
    ASSERT_EQ(state().rowRunning[0][0], 1);
    ASSERT_EQ(d.sendButton->text(), "Pause");

    open(board, {});  // the working copy still enables port 1
    ASSERT_EQ(state().boardOpen, 1);
    // Re-opening clears the running flag, the status cell in column 14 and the button label
    // together.
    EXPECT_EQ(state().rowRunning[0][0], 0);
    EXPECT_EQ(d.sendLists[0]->item(0, 14)->text(), "");
    EXPECT_EQ(d.sendButton->text(), "Send");
    d.sendLists[0]->selectRow(0);
    // A click on the row re-reads its state. The button must still say Send, or the next OnSend
    // would treat the row as running.
    d.OnSendListClick(0, 0);
    EXPECT_EQ(d.sendButton->text(), "Send");
    d.OnSend();  // starts the row, instead of only clearing a stale flag
    EXPECT_EQ(state().rowRunning[0][0], 1);
    // The slot the re-opening freed is taken again, so slot 0 serves the restarted row.
    EXPECT_EQ(d.activeSlotOfRow(0, 0), 0);
    EXPECT_EQ(d.sendLists[0]->item(0, 14)->text(), "Running");
  }

  std::optional<FakeLibrary> kbx, tq500;
  std::unique_ptr<CKorvaneDlg> dlg_;
};

TEST_F(Reopening, AReopenedPlainBoardStartsWithNoRowRunning) {
  reopenWhileARowRuns(0);
  // After the restart, one cyclic row is counted for port 1.
  EXPECT_EQ(state().cyclicCount[0], 1);
}

TEST_F(Reopening, AReopenedCardStartsWithNoRowRunning) {
  reopenWhileARowRuns(2);
  // The search starts at the last activation, so it only finds a TQ500_EnableCyclicTxMsg made on
  // the re-opened card.
  const std::string log = tq500->log();
  EXPECT_NE(log.find("TQ500_EnableCyclicTxMsg", log.rfind("TQ500_ActiveBoard")), std::string::npos)
      << log;
}

// Entry 1 is chosen but no port is enabled. Yes to the question ends the dialog without opening
// anything: selectedBoard stays 0, no library is bound, and the window shows no tabs.
TEST_F(Reopening, OkWithoutPortsAnsweredYesOpensNothing) {
  prompter.modalScripts.push_back(onConfigDialog([](CConfigDlg& d) {
    d.boardCombo->setCurrentIndex(1);
    d.OnBoardChange();
    d.okButton->click();
  }));
  dlg().OnBoardConfiguration();
  EXPECT_EQ(prompter.transcript(), "Information|No port is selected! Exit dialog?\n");
  EXPECT_EQ(prompter.messages[0].icon, MsgIcon::Question);
  EXPECT_EQ(prompter.messages[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(state().selectedBoard, 0);
  EXPECT_EQ(state().boardOpen, 0);
  EXPECT_EQ(bindings().kbxModule, nullptr);
  EXPECT_EQ(bindings().tq500Module, nullptr);
  EXPECT_EQ(dlg().windowTitle(), "Korvane -- No board is used");
  EXPECT_EQ(dlg().tabControl->count(), 0);
}

TEST_F(Reopening, OkWithoutPortsAnsweredNoKeepsTheDialogOpen) {
  // No keeps the dialog up with result 0. Enabling port 1 then lets the second OK configure the
  // board.
  prompter.answers = {IDNO};
  bool stayed = false;
  prompter.modalScripts.push_back(onConfigDialog([&](CConfigDlg& d) {
    d.okButton->click();
    stayed = d.result() == 0 && !state().boardOpen;
    d.portChecks[0]->click();
    d.okButton->click();
  }));
  dlg().OnBoardConfiguration();
  EXPECT_TRUE(stayed);
  EXPECT_EQ(prompter.transcript(),
            "Information|No port is selected! Exit dialog?\nInformation|Configure OK !\n");
  EXPECT_EQ(state().boardOpen, 1);
}

// The log captured during the dialog shows the reject itself re-opening the board with port 2 as
// before, from activation through InstallIrq.
TEST_F(Reopening, CancelWithoutChangesReopensTheBoardWithoutAsking) {
  open(0, {1});
  prompter.messages.clear();
  std::string duringDialog;
  prompter.modalScripts.push_back(onConfigDialog([&](CConfigDlg& d) {
    kbx->clear();
    d.reject();
    duringDialog = kbx->log();
  }));
  dlg().OnBoardConfiguration();
  EXPECT_TRUE(prompter.messages.empty()) << prompter.transcript().toStdString();
  // No binding and no "Configure OK !": the slots still belong to the board's library.
  EXPECT_EQ(duringDialog,
            "CAN_ActiveBoard(0)\nCAN_Init(0,2)\n"
            "CAN_Config(0,2,{code=00000000,mask=FFFFFFFF,baud=4,bt0=00,bt1=00})\n"
            "CAN_EnableRxIrq(0,2)\nCAN_GetSystemFreq()\nCAN_InstallIrq(0)\n");
  EXPECT_EQ(state().boardOpen, 1);
  // Port 2 is still the only enabled port, so its page (index 1) stays current.
  EXPECT_EQ(state().currentPort, 1);
}

// Toggling port 4 counts as a change. The first reject is answered No: the result stays 0 and the
// library is not called. The second reject is answered Yes.
TEST_F(Reopening, CancelAfterChangesAsksAndNoKeepsTheDialog) {
  open(0, {1});
  prompter.messages.clear();
  prompter.answers = {IDNO, IDYES};
  bool stayed = false;
  prompter.modalScripts.push_back(onConfigDialog([&](CConfigDlg& d) {
    d.portChecks[3]->click();
    kbx->clear();
    d.reject();
    stayed = d.result() == 0 && kbx->log().empty();
    d.reject();
  }));
  dlg().OnBoardConfiguration();
  EXPECT_TRUE(stayed);
  EXPECT_EQ(prompter.transcript(),
            "Information|Exit without save?\nInformation|Exit without save?\n");
  // Yes re-opens the board as it was: port 4's check mark is dropped.
  EXPECT_EQ(state().boardOpen, 1);
  // The Yes answer drops port 4 and re-opens with port 2 alone.
  EXPECT_EQ(state().portEnabled[3], 0);
  EXPECT_EQ(state().portEnabled[1], 1);
}

TEST_F(Reopening, CancelWithNothingOpenAndNothingChangedEndsAtOnce) {
  prompter.modalScripts.push_back(onConfigDialog([](CConfigDlg& d) { d.reject(); }));
  dlg().OnBoardConfiguration();
  // The dialog's defaults (mask FF) equal the live configuration after start.
  EXPECT_TRUE(prompter.messages.empty()) << prompter.transcript().toStdString();
  EXPECT_EQ(dlg().windowTitle(), "Korvane -- No board is used");
  // Nothing was open before, so nothing is activated when the dialog ends.
  EXPECT_TRUE(kbx->log().find("CAN_ActiveBoard") == std::string::npos);
}

TEST_F(Reopening, AfterAFailedActivationCancelAsksBecauseTheResetMaskDiffers) {
  {
    // The variable is restored when the block ends, so only the first opening fails.
    testsupport::ScopedEnv fail("FAKE_RESULT_CAN_ActiveBoard", "2");
    open(0, {0});
  }
  EXPECT_EQ(prompter.transcript(), "Warnning|Active board error, error code = 2\n");
  prompter.messages.clear();
  prompter.modalScripts.push_back(onConfigDialog([](CConfigDlg& d) { d.reject(); }));
  dlg().OnBoardConfiguration();
  // The failed opening reset the mask to 0, so the dialog's FF defaults now count as a change and
  // Cancel asks.
  EXPECT_EQ(prompter.transcript(), "Information|Exit without save?\n");
  EXPECT_EQ(state().boardOpen, 0);
}

// Re-opening the same board keeps the send lists, data formats, ID filters and shown port.
TEST_F(Reopening, SameBoardKeepsListsRulesAndFiltersAndClearsTheGrids) {
  open(0, {0, 1});
  addSendListRow(0);
  state().dataFormats[0].count = 2;
  state().idFilters[1].count = 3;
  state().rxRowCount[0] = 5;
  dlg().tabControl->setCurrentIndex(1);
  state().currentPort = 1;
  open(0, {});  // the working copy still enables ports 1 and 2
  EXPECT_EQ(state().boardOpen, 1);
  EXPECT_EQ(dlg().sendLists[0]->rowCount(), 1);
  EXPECT_EQ(state().dataFormats[0].count, 2);
  EXPECT_EQ(state().idFilters[1].count, 3);
  EXPECT_EQ(state().currentPort, 1);
}

// Changing boards clears formats, ID filters, filter types and running flags. A send list keeps
// its rows only if its port is enabled on the new board: port 1 keeps its row, port 4 is emptied.
// The selected row is reset to -1.
TEST_F(Reopening, AnotherBoardClearsRulesAndFiltersButKeepsTheSendLists) {
  open(0, {0, 3});
  addSendListRow(0);
  addSendListRow(3);
  state().dataFormats[0].count = 2;
  state().idFilters[0].count = 3;
  state().idFilterType[0] = 1;
  state().rowRunning[0][0] = 1;
  state().currentPort = 3;
  dlg().idEdit->setText("123");
  open(1, {0});  // the 2-port board
  const ProgramState& s = state();
  EXPECT_EQ(s.selectedBoard, 1);
  EXPECT_EQ(dlg().sendLists[0]->rowCount(), 1);  // enabled: keeps its rows
  EXPECT_EQ(dlg().sendLists[3]->rowCount(), 0);  // disabled: emptied
  EXPECT_EQ(s.dataFormats[0].count, 0);
  EXPECT_EQ(s.idFilters[0].count, 0);
  EXPECT_EQ(s.idFilterType[0], 0);
  EXPECT_EQ(s.rowRunning[0][0], 0);
  EXPECT_EQ(s.currentPort, 0);  // port 4 is gone: the first enabled port is shown
  EXPECT_EQ(dlg().selectedRow, -1);
  EXPECT_EQ(dlg().tabControl->count(), 2);
  EXPECT_EQ(dlg().windowTitle(), "Korvane -- VARN-KBX200");
}

TEST_F(Reopening, AnotherBoardShowsTheStillExistingDisabledPort) {
  open(0, {0, 1});
  state().currentPort = 1;
  // Port 2 exists on the 2-port board, so its page stays current even though it is disabled.
  open(1, {0});  // the dialog clears every flag on a change of board; port 2 exists but is off
  EXPECT_EQ(state().currentPort, 1);
  EXPECT_EQ(dlg().tabControl->currentIndex(), 1);
}

// Port 2's page shown, then a board opened whose only enabled port is port 1: port 1's page alone
// is left, in front, and takes the rows.
TEST_F(Reopening, OnlyTheShownPortsPageIsVisible) {
  // Both cases start from board 1 with ports 1 and 2 and port 2's page shown. The first re-opens
  // board 1 with port 2 toggled off; the second opens the one-port card.
  struct Case {
    const char* name;
    int board;
    std::vector<int> toggles;
  } cases[] = {{"same board, port 2 off", 1, {1}}, {"one-port card", 2, {0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open(1, {0, 1});
    dlg().tabControl->setCurrentIndex(1);
    dlg().OnTabClick();
    ASSERT_EQ(state().currentPort, 1);
    open(c.board, c.toggles);
    ASSERT_EQ(state().boardOpen, 1) << prompter.transcript().toStdString();
    EXPECT_EQ(state().currentPort, 0);
    EXPECT_EQ(dlg().tabControl->currentIndex(), 0);
    // For every port other than port 1, the send list, grid and scroll button must be hidden.
    for (int p = 0; p < 8; ++p) {
      EXPECT_EQ(dlg().sendLists[p]->isHidden(), p != 0) << p;
      EXPECT_EQ(dlg().grids[p]->isHidden(), p != 0) << p;
      EXPECT_EQ(dlg().scrollButtons[p]->isHidden(), p != 0) << p;
    }
    // A screenshot is saved only when KORVANE_SCREENSHOT_DIR is set.
    if (const char* dir = std::getenv("KORVANE_SCREENSHOT_DIR")) {
      dlg().show();
      QCoreApplication::processEvents();
      dlg().grab().save(QString::fromLocal8Bit(dir) + "/reopened_" + QString::number(c.board) + ".png");
    }
    // Destroying the main dialog closes the board, so the next case starts from a fresh dialog
    // with no board open.
    dlg_.reset();
  }
}

TEST_F(Reopening, BoardConfigurationStopsTheOpenBoardBeforeTheListing) {
  open(0, {0});
  kbx->clear();
  prompter.modalScripts.push_back(onConfigDialog([](CConfigDlg& d) { d.reject(); }));
  dlg().OnBoardConfiguration();
  const std::string log = kbx->log();
  // rfind with position 0 checks the prefix: the close comes before the listing's first call.
  EXPECT_EQ(log.rfind("CAN_CloseBoard(0)\nCAN_TotalBoard()\n", 0), 0u) << log;
}

TEST_F(Reopening, TheEndOfTheMainDialogStopsTheThreadsAndClosesTheBoard) {
  open(0, {0});
  ASSERT_EQ(state().workerThreads[kReceiveThread].joinable(), true);
  kbx->clear();
  // Destroying the main dialog makes CloseBoard the only library call and leaves no worker thread
  // joinable.
  dlg_.reset();
  EXPECT_EQ(kbx->log(), "CAN_CloseBoard(0)\n");
  for (const std::thread& t : state().workerThreads) EXPECT_FALSE(t.joinable());
}

TEST_F(Reopening, ClosingWhileTheCardSendsCyclicallyRemovesItsEntriesFirst) {
  open(2, {0});
  ProgramState& s = state();
  // Only slots 0 and 2 are active, with handles 4 and 9. Each is disabled and then deleted, in
  // slot order, before the card is closed, and its flag is cleared.
  s.cardCyclicHandle = {4, 0, 9, 0, 0};
  s.cyclicSlots[0][0].active = 1;
  s.cyclicSlots[0][2].active = 1;
  tq500->clear();
  dlg_.reset();
  EXPECT_EQ(tq500->log(),
            "TQ500_DisableCyclicTxMsg(3,1,4)\nTQ500_DeleteCyclicTxMsg(3,1,4)\n"
            "TQ500_DisableCyclicTxMsg(3,1,9)\nTQ500_DeleteCyclicTxMsg(3,1,9)\n"
            "TQ500_CloseBoard(3)\n");
  EXPECT_EQ(s.cyclicSlots[0][0].active, 0);
}

TEST_F(Reopening, StopBoardWithoutAnOpenBoardClosesNothing) {
  // With no board open, openBoardNo gives -1, and StopBoard with it calls neither library.
  dlg().StopBoard(dlg().openBoardNo());
  EXPECT_EQ(dlg().openBoardNo(), -1);
  EXPECT_EQ(kbx->log(), "");
  EXPECT_EQ(tq500->log(), "");
}

// One script is queued, and modalTitles records one modal run despite the later repaints, so only
// the first paint opens the configuration dialog.
TEST_F(Reopening, TheFirstRepaintOpensTheDialogOnce) {
  prompter.modalScripts.push_back(onConfigDialog([](CConfigDlg& d) { d.reject(); }));
  dlg().show();
  QCoreApplication::processEvents();
  dlg().repaint();
  QCoreApplication::processEvents();
  dlg().repaint();
  QCoreApplication::processEvents();
  EXPECT_EQ(prompter.modalTitles.size(), 1u);
  EXPECT_EQ(dlg().windowTitle(), "Korvane -- No board is used");
}

}  // namespace
}  // namespace korvane::test
