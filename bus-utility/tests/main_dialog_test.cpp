// The main dialog's own keys and commands: Enter does nothing, Escape ends the program through
// the board's stop, About from the menu and from the system command, the commands that need an
// open board, and keys and clicks typed ahead of a handler.
#include <QApplication>
#include <QKeyEvent>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "board_fixture.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/ui/flex_grid.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "platform/tests/support/eventually.h"
#include "support/queued_input.h"

namespace korvane::test {
namespace {

class MainDialog : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    setEnv("FAKE_KBX_MODELS", "C200");
    kbx.emplace("VARNKBX.Dll");
    dlg = std::make_unique<CKorvaneDlg>();
    state().openConfigOnFirstPaint = 0;
  }
  void TearDown() override {
    dlg.reset();
    kbx.reset();
    BoardTest::TearDown();
  }
  void openBoard() {
    prompter.modalScripts.push_back(onConfigDialog([](CConfigDlg& d) {
      d.portChecks[0]->click();
      d.okButton->click();
    }));
    dlg->OnBoardConfiguration();
    ASSERT_EQ(state().boardOpen, 1);
  }
  std::optional<FakeLibrary> kbx;
  std::unique_ptr<CKorvaneDlg> dlg;
};

TEST_F(MainDialog, EnterDoesNothingEscapeEndsTheProgramAndClosesTheBoard) {
  openBoard();
  dlg->show();
  QTest::keyClick(dlg.get(), Qt::Key_Return);
  QTest::keyClick(dlg.get(), Qt::Key_Enter);
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(kbx->log().find("CAN_CloseBoard"), std::string::npos);
  kbx->clear();
  QTest::keyClick(dlg.get(), Qt::Key_Escape);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  EXPECT_EQ(kbx->log(), "CAN_CloseBoard(0)\n");
  for (const std::thread& t : state().workerThreads) EXPECT_FALSE(t.joinable());
  dlg.reset();  // the end runs once
  EXPECT_EQ(kbx->log(), "CAN_CloseBoard(0)\n");
}

TEST_F(MainDialog, AboutFromTheMenuAndTheSystemCommandIsTheSameBox) {
  dlg->OnAbout();
  dlg->OnSysCommand(IDM_ABOUTBOX);
  dlg->OnSysCommand(IDM_ABOUTBOX | 0x3);  // the low four bits do not count
  dlg->OnSysCommand(0xF060);               // another system command opens nothing
  ASSERT_EQ(prompter.modalTitles.size(), 3u);
  EXPECT_EQ(prompter.modalTitles[0], prompter.modalTitles[1]);
  EXPECT_EQ(prompter.modalTitles[0], prompter.modalTitles[2]);
}

TEST_F(MainDialog, RulesAndMaskNeedAnOpenBoard) {
  dlg->OnDataFormat();
  dlg->OnSoftwareIdMask();
  EXPECT_EQ(prompter.transcript(), "Warnning|Board is not active\nWarnning|Board is not active\n");
  EXPECT_EQ(prompter.messages[0].icon, MsgIcon::Warning);
  EXPECT_TRUE(prompter.modalTitles.empty());
}

int count(const std::string& log, const std::string& call) {
  int n = 0;
  for (size_t at = log.find(call); at != std::string::npos; at = log.find(call, at + 1)) ++n;
  return n;
}

// Serves the event loop until `done` holds.
bool serveUntil(const std::function<bool()>& done) {
  return testsupport::eventually([&] {
    QApplication::processEvents();
    return done();
  });
}

// Keys and clicks a person gives faster than a handler ends wait in the window system's queue;
// the handler's pauses let the workers' rows through but not that input, which runs after it. A
// plain board is open with its worker threads running and frames arriving.
class TypedAhead : public MainDialog {
 protected:
  void SetUp() override {
    MainDialog::SetUp();
    openBoard();
    dlg->show();
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    CanPacket frame{};
    frame.id = 0x123;
    frame.dlc = 1;
    for (int i = 0; i < 4; ++i) kbx->pushFrame(0, 1, frame);
    ASSERT_TRUE(serveUntil([&] { return state().rxRowCount[0] == 4; }));
    kbx->clear();
  }
  // No call reaches the board after its last closing.
  void expectNothingAfterClose() {
    const std::string log = kbx->log();
    const size_t close = log.rfind("CAN_CloseBoard");
    ASSERT_NE(close, std::string::npos) << log;
    EXPECT_EQ(log.find('\n', close) + 1, log.size()) << log;
  }
};

// Alt+C, B and Escape in one burst: the Escape waits until the board is open again.
TEST_F(TypedAhead, EscapeTypedDuringBoardConfigurationEndsTheProgramAfterIt) {
  queueKey(dlg.get(), Qt::Key_Escape);
  bool shownDuringConfiguration = false;
  prompter.modalScripts.push_back(onConfigDialog([&](CConfigDlg& d) {
    shownDuringConfiguration = dlg->isVisible();
    d.okButton->click();
  }));
  dlg->OnBoardConfiguration();
  EXPECT_TRUE(shownDuringConfiguration);
  EXPECT_EQ(count(kbx->log(), "CAN_CloseBoard"), 1) << kbx->log();
  EXPECT_EQ(state().boardOpen, 1);

  ASSERT_TRUE(serveUntil([&] { return !dlg->isVisible(); }));
  EXPECT_EQ(count(kbx->log(), "CAN_CloseBoard"), 2) << kbx->log();
  expectNothingAfterClose();
  // The libraries go with the dialog, not before.
  EXPECT_NE(bindings().kbxModule, nullptr);
  dlg.reset();
  EXPECT_EQ(bindings().kbxModule, nullptr);
}

// Two quick clicks on Rx Pause and Escape: pause, then resume, then the end.
TEST_F(TypedAhead, SecondClickAndEscapeAfterRxPauseRunInTurn) {
  queueClick(dlg->rxPauseButton);
  queueKey(dlg.get(), Qt::Key_Escape);
  dlg->OnRxPause();  // the first click
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(state().rxRunning[0], 0);
  EXPECT_EQ(dlg->rxPauseButton->text(), QStringLiteral("Rx Start"));
  EXPECT_EQ(kbx->log().find("CAN_EnableRxIrq"), std::string::npos) << kbx->log();

  ASSERT_TRUE(serveUntil([&] { return !dlg->isVisible(); }));
  const std::string log = kbx->log();
  EXPECT_LT(log.find("CAN_DisableRxIrq"), log.find("CAN_EnableRxIrq")) << log;
  EXPECT_LT(log.find("CAN_EnableRxIrq"), log.find("CAN_CloseBoard")) << log;
  expectNothingAfterClose();
}

// The second click of a quick double click resumes what the first paused, whole.
TEST_F(TypedAhead, SecondClickOnRxPauseResumesAfterThePause) {
  queueClick(dlg->rxPauseButton);
  dlg->OnRxPause();
  EXPECT_EQ(state().rxRunning[0], 0);
  EXPECT_EQ(dlg->rxPauseButton->text(), QStringLiteral("Rx Start"));
  EXPECT_EQ(dlg->grids[0]->Rows(), 5);

  ASSERT_TRUE(serveUntil([&] { return state().rxRunning[0] == 1; }));
  EXPECT_EQ(dlg->rxPauseButton->text(), QStringLiteral("Rx Pause"));
  EXPECT_EQ(dlg->grids[0]->Rows(), 20001);
  CanPacket frame{};
  frame.id = 0x456;
  kbx->pushFrame(0, 1, frame);
  ASSERT_TRUE(serveUntil([&] { return state().rxRowCount[0] == 5; }));
  ASSERT_TRUE(serveUntil([&] { return dlg->grids[0]->TextMatrix(5, 2) == "456"; }));
}

}  // namespace
}  // namespace korvane::test
