// The monitor end to end against the driver host tq500drv with its default simulated cards
// (0 and 1 TQ500, 2 WZL500, 3 HRB500) and the real card library found through
// TQ500_LIBRARY_PATH: activate a card, send "help" and see its debug text, a second process
// refused, Hardware Reset, Close Board.
#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "debug-monitor/active_board_dlg.h"
#include "debug-monitor/send_command_dlg.h"
#include "debug-monitor/tests/qt_test_support.h"
#include "platform/tests/support/driver_host_process.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/spawned_process.h"
#include "simulation/card_control.h"

namespace monitortest {
namespace {

using monitor::CActiveBoardDlg;
using monitor::CSendCommandDlg;

const char* kStartText = "TQ500 firmware TQ500FW.EXE started";
const char* kHelpReply = "commands: help, echo <text>, time, status, irq <n>";

class DriverTest : public MonitorTest {
 protected:
  void SetUp() override {
    MonitorTest::SetUp();
    libraryPath_.emplace("TQ500_LIBRARY_PATH", TQ500_BIN_DIR);  // the real card library
    driver_.emplace(std::string(TQ500_BIN_DIR) + "/tq500drv", std::vector<std::string>{});
    ASSERT_TRUE(driver_->started());
    ASSERT_TRUE(driver_->waitForDevices(4, std::chrono::seconds(10))) << "tq500drv published no cards";
  }
  void TearDown() override {
    destroyWindow();  // gives back a board still held
    if (driver_) {
      EXPECT_EQ(driver_->stop(SIGTERM), 0);
    }
    driver_.reset();
    libraryPath_.reset();
    MonitorTest::TearDown();
  }

  // Activates the entry through the board dialog. The card answers each command within the
  // driver's 20 ms only when its thread gets the processor in time; on a loaded machine an
  // activation can therefore fail with "Active board No. %d faile!" and the dialog stays open for
  // another try, as it does for a user. Unless a refusal is expected, up to three tries are made
  // and each failed try is written to the test's output.
  std::vector<std::string> Activate(int entry, bool refusalExpected = false) {
    std::vector<std::string> listed;
    whenOpen<CActiveBoardDlg>(&window(), [this, &listed, entry, refusalExpected](CActiveBoardDlg* dialog) {
      for (int i = 0; i < dialog->boardList()->count(); ++i) listed.push_back(dialog->boardList()->itemText(i).toStdString());
      snapshot(dialog, "board-dialog.png");
      dialog->boardList()->setCurrentIndex(entry);
      for (int attempt = 0; attempt < (refusalExpected ? 1 : 3) && dialog->isVisible(); ++attempt) {
        dialog->activateButton()->click();
        if (!refusalExpected && !prompter_.shown.empty()) {
          std::cout << "activation try " << attempt + 1 << ": " << prompter_.shown.back().text.toStdString() << std::endl;
          prompter_.shown.clear();
        }
      }
      if (dialog->isVisible()) QTest::keyClick(dialog, Qt::Key_Escape);
    });
    window().action(monitor::kBoardActive)->trigger();
    return listed;
  }

  void SendCommand(const QString& command) {
    whenOpen<CSendCommandDlg>(&window(), [command](CSendCommandDlg* dialog) {
      QTest::keyClicks(dialog->commandText(), command);
      snapshot(dialog, "send-command-dialog.png");
      dialog->sendButton()->click();
      QTest::keyClick(dialog, Qt::Key_Escape);
    });
    window().action(monitor::kBoardSendCommand)->trigger();
  }

  int Occurrences(const char* text) { return static_cast<int>(window().logText().count(QString::fromLatin1(text))); }

  // Waits for the log to hold `text` `times` times. Each debug signal brings every text the
  // driver holds, so no further signal is needed.
  bool WaitForText(const char* text, int times) {
    return waitUntil([&] { return Occurrences(text) >= times; }, 15000);
  }

  std::optional<testsupport::ScopedEnv> libraryPath_;
  std::optional<testsupport::DriverHostProcess> driver_;
};

TEST_F(DriverTest, ActivateSendHelpAndSeeTheCardsDebugText) {
  const std::vector<std::string> listed = Activate(0);
  EXPECT_EQ(listed, (std::vector<std::string>{"Board No. 0 : VARN-TQ500", "Board No. 1 : VARN-TQ500",
                                              "Board No. 2 : VARN-WZL500", "Board No. 3 : VARN-HRB500"}));
  ASSERT_TRUE(window().board().held());
  EXPECT_TRUE(prompter_.shown.empty());
  EXPECT_EQ(window().boardPaneText(), "Active : Board No. 0 (VARN-TQ500)");
  SendCommand(QStringLiteral("help"));
  EXPECT_TRUE(WaitForText(kHelpReply, 1)) << window().logText().toStdString();
  window().OnInsertSeparator();
  SendCommand(QStringLiteral("echo the card answers"));
  EXPECT_TRUE(WaitForText("the card answers", 1)) << window().logText().toStdString();
  EXPECT_TRUE(prompter_.shown.empty());
  // The card ends each of its texts with a line break: every text is a line of its own.
  const QStringList lines = window().logText().split(QLatin1Char('\n'));
  EXPECT_TRUE(lines.contains(QString::fromLatin1(kHelpReply))) << window().logText().toStdString();
  EXPECT_TRUE(lines.contains(QStringLiteral("the card answers"))) << window().logText().toStdString();
  EXPECT_EQ(lines.size() >= 2 ? lines[lines.size() - 2] : QString(), QStringLiteral("the card answers"))
      << "the last text shown is not the last command's reply";
  window().resize(760, 300);
  QApplication::processEvents();
  snapshot(&window(), "monitor-with-card-texts.png");

  prompter_.onMessage = [&](const Shown&) { EXPECT_EQ(window().board().held(), true); };
  window().action(monitor::kBoardClose)->trigger();
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, "Board is closed!");
  EXPECT_EQ(window().boardPaneText(), "NO board is active");
  EXPECT_FALSE(window().board().libraryLoaded());
  // The card is free again for another process.
  testsupport::SpawnedProcess other({MONITOR_PROBE, "activate", "0"});
  EXPECT_EQ(other.waitExit(), 0);
}

TEST_F(DriverTest, ASecondProcessIsRefusedTheMonitorsCard) {
  Activate(2);
  ASSERT_TRUE(window().board().held());
  EXPECT_EQ(window().boardPaneText(), "Active : Board No. 2 (VARN-WZL500)");
  testsupport::SpawnedProcess other({MONITOR_PROBE, "activate", "2"});
  EXPECT_TRUE(waitUntil([&] { return other.exited(); }));
  EXPECT_EQ(other.waitExit(), 2);
  testsupport::SpawnedProcess free({MONITOR_PROBE, "activate", "3"});
  EXPECT_TRUE(waitUntil([&] { return free.exited(); }));
  EXPECT_EQ(free.waitExit(), 0);
}

TEST_F(DriverTest, TheMonitorIsRefusedACardAnotherProcessHolds) {
  const std::string out = (runtimeDir() / "holder.out").string();
  testsupport::SpawnedProcess holder({MONITOR_PROBE, "hold", "1"}, testsupport::SpawnOutput{out});
  ASSERT_TRUE(waitUntil([&] { return holder.output().find("held 0") != std::string::npos; }));
  Activate(1, true);
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, "Active board No. 1 faile!");
  EXPECT_EQ(prompter_.shown[0].caption, "Info");
  EXPECT_FALSE(window().board().held());
  EXPECT_FALSE(window().board().libraryLoaded());
  EXPECT_EQ(window().boardPaneText(), "NO board is active");
  EXPECT_EQ(holder.stop(SIGTERM), 0);
}

TEST_F(DriverTest, HardwareResetRestartsTheFirmware) {
  Activate(0);
  ASSERT_TRUE(window().board().held());
  sim::CardControl card("card0");
  card.clear();
  // The restart is over at once: its mode answer comes within the reset's own accesses, not from
  // the card's processor within the driver's 100 ms, which a busy machine may not give it.
  card.setRestartTime(0);
  window().action(monitor::kBoardHardwareReset)->trigger();
  EXPECT_TRUE(prompter_.shown.empty());
  const std::vector<uint8_t> commands = card.commandLog();
  EXPECT_NE(std::find(commands.begin(), commands.end(), 0xF5), commands.end()) << "no firmware reset";
  EXPECT_EQ(card.mode(), "firmware");
  // The restarted firmware says so in a debug text.
  EXPECT_TRUE(WaitForText(kStartText, 1)) << window().logText().toStdString();
  EXPECT_TRUE(window().logText().split(QLatin1Char('\n')).contains(QString::fromLatin1(kStartText)))
      << window().logText().toStdString();
  EXPECT_TRUE(window().board().held());
}

TEST_F(DriverTest, ExitGivesTheCardBack) {
  Activate(3);
  ASSERT_TRUE(window().board().held());
  window().action(monitor::kExit)->trigger();
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, "Board is closed!");
  EXPECT_FALSE(window().board().held());
  testsupport::SpawnedProcess other({MONITOR_PROBE, "activate", "3"});
  EXPECT_EQ(other.waitExit(), 0);
}

}  // namespace
}  // namespace monitortest
