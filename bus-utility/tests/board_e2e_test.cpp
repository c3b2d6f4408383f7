// The main dialog opens boards through its configuration dialog over the real libraries: the
// simulated plain board and a TQ500 card served by tq500drv, then a frame sent with canbus
// reaches the opened port's grid.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <memory>

#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/config_dlg.h"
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

class BoardEndToEnd : public test::DriverHostSuite {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kRealLibraries);
    ExpectCardsPublished();
    if (HasFatalFailure()) return;
    resetToProgramStart(state());
    dlg_ = std::make_unique<CKorvaneDlg>();
    state().openConfigOnFirstPaint = 0;
  }
  void TearDown() override { dlg_.reset(); }

  // Board Configuration: the entry whose text is `entryText`, port `port` enabled, OK.
  void open(const QString& entryText, int port) {
    prompter_.modalScripts.push_back([=, this](QDialog* d) {
      auto* c = qobject_cast<CConfigDlg*>(d);
      for (int i = 0; i < c->boardCombo->count(); ++i) listed_ << c->boardCombo->itemText(i);
      c->boardCombo->setCurrentIndex(c->boardCombo->findText(entryText));
      c->OnBoardChange();
      c->portChecks[port]->click();
      c->okButton->click();
      return c->result();
    });
    dlg_->OnBoardConfiguration();
  }

  // On a loaded machine the card may answer a fetch late and the frame is dropped, as on the
  // original; the frame is then sent again.
  void sendAndSee(int port) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return state().clearRequest[port] == 0; }, 15000));
    FlexGrid* grid = dlg_->grids[port];
    for (int attempt = 0; attempt < 5 && grid->TextMatrix(1, 0).isEmpty(); ++attempt) {
      testsupport::SpawnedProcess canbus(
          {std::string(KORVANE_BIN_DIR) + "/canbus", "send", "can0", "321#CAFE"});
      ASSERT_EQ(canbus.waitExit(), 0);
      // A card may drop a frame after a late answer on a loaded machine: send it again.
      (void)QTest::qWaitFor([&] { return !grid->TextMatrix(1, 0).isEmpty(); }, 5000);
    }
    ASSERT_FALSE(grid->TextMatrix(1, 0).isEmpty()) << "the frame never showed";
    EXPECT_EQ(grid->TextMatrix(1, 2), "321");
    EXPECT_EQ(grid->TextMatrix(1, 5), "CA");
  }

  test::ScriptedPrompter prompter_;
  std::unique_ptr<CKorvaneDlg> dlg_;
  QStringList listed_;
};


TEST_F(BoardEndToEnd, PlainBoardThenCardThroughTheConfigurationDialog) {
  open("Board No. 0 : VARN-KBX200", 1);
  EXPECT_EQ(prompter_.transcript(), "Information|Configure OK !\n");
  // The plain board first, then the two TQ500 cards by switch number; the WZL500 and HRB500
  // editions are counted but not listed.
  EXPECT_EQ(listed_, (QStringList{"Board No. 0 : VARN-KBX200", "Board No. 0 : VARN-TQ500",
                                  "Board No. 1 : VARN-TQ500U"}));
  ASSERT_EQ(state().boardOpen, 1);
  EXPECT_EQ(dlg_->windowTitle(), "Korvane -- VARN-KBX200");
  // The page shown before (port 1) exists on the new board, so it stays shown, disabled.
  EXPECT_EQ(state().currentPort, 0);
  EXPECT_EQ(state().rxRunning[1], 1);
  EXPECT_GT(state().ticksPerSecond, 0.0);
  sendAndSee(1);

  prompter_.messages.clear();
  listed_.clear();
  open("Board No. 0 : VARN-TQ500", 0);
  EXPECT_EQ(prompter_.transcript(), "Information|Configure OK !\n");
  ASSERT_EQ(state().boardOpen, 1);
  EXPECT_EQ(state().selectedBoard, 1);
  EXPECT_EQ(state().ticksPerSecond, 10000.0);
  EXPECT_EQ(dlg_->tabControl->count(), 1);
  sendAndSee(0);
}

}  // namespace
}  // namespace korvane
