// The main dialog's own keys and commands: Enter does nothing, Escape ends the program through
// the board's stop, About from the menu and from the system command, and the commands that
// need an open board.
#include <QKeyEvent>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>

#include "board_fixture.h"
#include "bus-utility/ui/korvane_dlg.h"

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

}  // namespace
}  // namespace korvane::test
