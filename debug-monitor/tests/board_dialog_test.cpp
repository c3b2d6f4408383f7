// The Board menu against the recording fake library: the board dialog's listing, messages and
// library lifetime, Close Board, Send Command, Hardware Reset and the close sequence at exit.
#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <string>
#include <vector>

#include "debug-monitor/active_board_dlg.h"
#include "debug-monitor/send_command_dlg.h"
#include "debug-monitor/tests/qt_free_support.h"
#include "debug-monitor/tests/qt_test_support.h"
#include "platform/tests/support/spawned_process.h"

namespace monitortest {
namespace {

using monitor::CActiveBoardDlg;
using monitor::PromptIcon;
using monitor::CSendCommandDlg;

class BoardMenuTest : public FakeLibraryTest {
 protected:
  // The window registers with the window channel before it is shown; a failed registration ends
  // the test with the reason, because the texts-arriving test relies on the channel.
  void SetUp() override {
    FakeLibraryTest::SetUp();
    window_ = std::make_unique<monitor::CMainFrame>(prompter_);
    QString error;
    ASSERT_TRUE(window_->registerWindow(&error)) << error.toStdString();
    window_->show();
  }
  void TearDown() override {
    // The window is destroyed before the base teardown, so whatever it does on destruction still
    // meets the recording fake library.
    window_.reset();
    FakeLibraryTest::TearDown();
  }
  monitor::CMainFrame& window() { return *window_; }

  // Opens the board dialog, runs `act` in it, and gives the entries it listed.
  std::vector<std::string> OpenBoardDialog(std::function<void(CActiveBoardDlg*)> act) {
    std::vector<std::string> listed;
    // The listing is copied before act runs, because act may activate the board or close the
    // dialog.
    whenOpen<CActiveBoardDlg>(window_.get(), [&listed, act](CActiveBoardDlg* dialog) {
      for (int i = 0; i < dialog->boardList()->count(); ++i) listed.push_back(dialog->boardList()->itemText(i).toStdString());
      act(dialog);
    });
    // By the time trigger returns, the dialog has closed or was never opened, so listed is
    // complete.
    window_->action(monitor::kBoardActive)->trigger();
    return listed;
  }
  void Activate(int entry) {
    OpenBoardDialog([entry](CActiveBoardDlg* dialog) {
      dialog->boardList()->setCurrentIndex(entry);
      dialog->activateButton()->click();
    });
  }
  // Calls() is the fake's ordered record of library calls, as strings such as "TQ500_Init 5 1".
  bool Contains(const std::string& call) {
    for (const std::string& c : Calls())
      if (c == call) return true;
    return false;
  }

  ScriptedPrompter prompter_;
  std::unique_ptr<monitor::CMainFrame> window_;
};

TEST_F(BoardMenuTest, EditionsInOrderAndTheChosenOneActivated) {
  // Cards are given as model:switch pairs. The dialog lists them by switch number, 3 before 5,
  // with the first entry selected.
  SetCards("HRB500:5 TQ500:3");
  bool selectedFirst = false;
  const std::vector<std::string> listed = OpenBoardDialog([&](CActiveBoardDlg* dialog) {
    selectedFirst = dialog->boardList()->currentIndex() == 0;
    EXPECT_EQ(dialog->windowTitle(), "Active Board");
    EXPECT_TRUE(dialog->boardList()->isEditable());
    EXPECT_EQ(dialog->activateButton()->text(), "Active Board");
    snapshot(dialog, "board-dialog-fake.png");
    dialog->boardList()->setCurrentIndex(1);
    dialog->activateButton()->click();
  });
  EXPECT_EQ(listed, (std::vector<std::string>{"Board No. 3 : VARN-TQ500", "Board No. 5 : VARN-HRB500"}));
  EXPECT_TRUE(selectedFirst);
  EXPECT_TRUE(prompter_.shown.empty());
  EXPECT_TRUE(window().board().held());
  EXPECT_EQ(window().boardPaneText(), "Active : Board No. 5 (VARN-HRB500)");
  // Entry 1 is switch 5, so activation and Init go to board 5. The library stays loaded while the
  // board is held, so the last call is not an unload.
  EXPECT_TRUE(Contains("TQ500_ActiveBoard 5"));
  EXPECT_TRUE(Contains("TQ500_Init 5 1"));
  EXPECT_NE(Calls().back(), "unload");
  // While held only Close Board, Send Command and Hardware Reset are enabled.
  EXPECT_FALSE(window().action(monitor::kBoardActive)->isEnabled());
  EXPECT_TRUE(window().action(monitor::kBoardClose)->isEnabled());
  EXPECT_TRUE(window().action(monitor::kBoardSendCommand)->isEnabled());
  EXPECT_TRUE(window().action(monitor::kBoardHardwareReset)->isEnabled());
}

// At the window's first size the board pane holds the longest text it can show, whole.
TEST_F(BoardMenuTest, TheBoardPaneHoldsItsLongestText) {
  SetCards("HRB500:3");
  Activate(0);
  ASSERT_EQ(window().boardPaneText(), "Active : Board No. 3 (VARN-HRB500)");
  window().resize(640, 480);
  // Lets the resize and the status bar's relayout take effect before the pane is measured.
  QApplication::processEvents();
  auto* pane = window().findChild<QLabel*>("ID_INDICATOR_BOARD");
  ASSERT_NE(pane, nullptr);
  // Every text the pane can show: the no-board text, and the active text for each edition with
  // both a one-digit and a two-digit switch number.
  std::vector<std::string> texts = {monitor::text::kNoBoard};
  for (monitor::Edition e : monitor::kEditions)
    for (unsigned switchNo : {3u, 15u}) texts.push_back(monitor::text::boardActive(switchNo, monitor::modelText(e)));
  for (const std::string& text : texts)
    EXPECT_LE(pane->fontMetrics().horizontalAdvance(QString::fromStdString(text)), pane->contentsRect().width()) << text;
  // The pane's right edge must also lie inside the status bar, so no part of it is cut off.
  EXPECT_LE(pane->geometry().right(), window().statusBar()->width());
  snapshot(&window(), "monitor-board-active-640x480.png");
}

TEST_F(BoardMenuTest, NoCard) {
  SetCards("");
  bool opened = false;
  // With no cards the dialog never opens. A Warn box is shown instead, and the library is unloaded
  // again.
  OpenBoardDialog([&](CActiveBoardDlg*) { opened = true; });
  EXPECT_FALSE(opened);
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, "Can't find any tq500 series cards");
  EXPECT_EQ(prompter_.shown[0].caption, "Warn");
  EXPECT_EQ(prompter_.shown[0].icon, PromptIcon::None);
  EXPECT_EQ(Calls().back(), "unload");
  EXPECT_FALSE(window().board().libraryLoaded());
  EXPECT_EQ(window().boardPaneText(), "NO board is active");
}

TEST_F(BoardMenuTest, AnOldOrMissingLibrary) {
  UseOldLibrary();
  SetCards("TQ500:0");
  OpenBoardDialog([](CActiveBoardDlg*) { ADD_FAILURE() << "the dialog opened"; });
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, "Can't find tq500.dll or tq500.dll is old version");
  EXPECT_EQ(prompter_.shown[0].caption, "Error");
  EXPECT_EQ(prompter_.shown[0].icon, PromptIcon::None);
  // An old library is loaded and unloaded with no call in between, and no dialog opens.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"load", "unload"}));
  // A missing library gets the same Error caption.
  UseNoLibrary();
  OpenBoardDialog([](CActiveBoardDlg*) { ADD_FAILURE() << "the dialog opened"; });
  ASSERT_EQ(prompter_.shown.size(), 2u);
  EXPECT_EQ(prompter_.shown[1].caption, "Error");
}

TEST_F(BoardMenuTest, AFailedActivationKeepsTheDialogOpen) {
  SetCards("TQ500:3 WZL500:4");
  // The fake now refuses activation of switch 3.
  Set("TQ500_FAKE_REFUSE", "3");
  bool stillOpen = false;
  OpenBoardDialog([&](CActiveBoardDlg* dialog) {
    dialog->activateButton()->click();  // entry 0: switch 3, refused
    // A refusal shows an Info box but leaves the dialog open, so a second entry can still be
    // activated.
    stillOpen = dialog->isVisible();
    dialog->boardList()->setCurrentIndex(1);
    dialog->activateButton()->click();  // another try: switch 4
  });
  EXPECT_TRUE(stillOpen);
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, "Active board No. 3 faile!");
  EXPECT_EQ(prompter_.shown[0].caption, "Info");
  EXPECT_EQ(prompter_.shown[0].icon, PromptIcon::None);
  EXPECT_EQ(window().boardPaneText(), "Active : Board No. 4 (VARN-WZL500)");
}

TEST_F(BoardMenuTest, AFailedInitialisationClosesTheBoardBeforeReporting) {
  SetCards("TQ500:6");
  Set("TQ500_FAKE_INIT_FAIL", "6");
  std::vector<std::string> callsAtMessage;
  // Records the calls at the moment the box appears, so the board is shown to be closed after the
  // failed Init and before the report.
  prompter_.onMessage = [&](const Shown&) { callsAtMessage = Calls(); };
  OpenBoardDialog([](CActiveBoardDlg* dialog) {
    dialog->activateButton()->click();
    QTest::keyClick(dialog, Qt::Key_Escape);
  });
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, "Active board No. 6 faile!");
  ASSERT_GE(callsAtMessage.size(), 2u);
  EXPECT_EQ(callsAtMessage[callsAtMessage.size() - 2], "TQ500_Init 6 1");
  EXPECT_EQ(callsAtMessage.back(), "TQ500_CloseBoard 6");
  EXPECT_EQ(Calls().back(), "unload");
  EXPECT_FALSE(window().board().held());
}

TEST_F(BoardMenuTest, EscUnloadsTheLibraryAndTheNextOpeningListsAfresh) {
  SetCards("TQ500:0");
  std::vector<std::string> first = OpenBoardDialog([](CActiveBoardDlg* dialog) { QTest::keyClick(dialog, Qt::Key_Escape); });
  EXPECT_EQ(first, (std::vector<std::string>{"Board No. 0 : VARN-TQ500"}));
  EXPECT_EQ(Calls().back(), "unload");
  EXPECT_FALSE(window().board().libraryLoaded());
  // New cards between openings: because each opening loads the library afresh, the second listing
  // includes switch 9.
  SetCards("TQ500:0 HRB500:9");
  std::vector<std::string> second = OpenBoardDialog([](CActiveBoardDlg* dialog) { dialog->close(); });  // close box
  EXPECT_EQ(second, (std::vector<std::string>{"Board No. 0 : VARN-TQ500", "Board No. 9 : VARN-HRB500"}));
  EXPECT_EQ(Calls().back(), "unload");
  OpenBoardDialog([](CActiveBoardDlg* dialog) { QTest::keyClick(dialog->boardList(), Qt::Key_Return); });  // Enter
  EXPECT_EQ(Calls().back(), "unload");
  int loads = 0;
  for (const std::string& c : Calls()) loads += c == "load";
  // Three openings without activation (Esc, the close box, and Enter in the list) give three
  // loads, and each one ended with an unload.
  EXPECT_EQ(loads, 3);
  EXPECT_FALSE(Contains("TQ500_ActiveBoard 0"));
  EXPECT_TRUE(prompter_.shown.empty());
  EXPECT_EQ(window().boardPaneText(), "NO board is active");
}

TEST_F(BoardMenuTest, CloseBoardTellsBeforeItCloses) {
  SetCards("TQ500:2");
  Activate(0);
  ASSERT_TRUE(window().board().held());
  ClearCalls();
  std::vector<std::string> callsAtMessage;
  prompter_.onMessage = [&](const Shown&) { callsAtMessage = Calls(); };
  window().action(monitor::kBoardClose)->trigger();
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, "Board is closed!");
  EXPECT_EQ(prompter_.shown[0].caption, "TQ500_DEBUG_MONITOR");
  EXPECT_EQ(prompter_.shown[0].icon, PromptIcon::None);
  // While the box is up, only TQ500_InttForDebugMonitor has run; the close and the unload follow
  // once the box is dismissed.
  EXPECT_EQ(callsAtMessage, (std::vector<std::string>{"TQ500_InttForDebugMonitor 2"}));
  EXPECT_EQ(Calls(), (std::vector<std::string>{"TQ500_InttForDebugMonitor 2", "TQ500_CloseBoard 2", "unload"}));
  EXPECT_EQ(window().boardPaneText(), "NO board is active");
  EXPECT_TRUE(window().action(monitor::kBoardActive)->isEnabled());
  EXPECT_FALSE(window().action(monitor::kBoardClose)->isEnabled());
}

// Texts keep arriving while the board dialog and the "Board is closed!" box are open.
TEST_F(BoardMenuTest, TextsArriveWhileDialogsAreOpen) {
  SetCards("TQ500:2");
  OpenBoardDialog([&](CActiveBoardDlg* dialog) {
    // A spawned probe process sends text through the window channel while the modal dialog runs;
    // waitUntil keeps events flowing until the log shows it.
    testsupport::SpawnedProcess sender({MONITOR_PROBE, "send", "during the dialog "});
    EXPECT_TRUE(waitUntil([&] { return !window().logText().isEmpty(); }));
    dialog->activateButton()->click();
  });
  ASSERT_TRUE(window().board().held());
  prompter_.onMessage = [&](const Shown&) {
    // The box's own event loop, as a modal message box runs it, with the board still open.
    testsupport::SpawnedProcess sender({MONITOR_PROBE, "send", "during the box"});
    EXPECT_TRUE(waitUntil([&] { return window().logText().endsWith(QStringLiteral("box")); }));
    // The board is still open while the box is up.
    EXPECT_FALSE(Contains("TQ500_CloseBoard 2"));
  };
  window().action(monitor::kBoardClose)->trigger();
  // The two texts are joined with nothing added between them.
  EXPECT_EQ(window().logText().toStdString(), "during the dialog during the box");
  EXPECT_TRUE(Contains("TQ500_CloseBoard 2"));
}

TEST_F(BoardMenuTest, SendCommandDialog) {
  SetCards("TQ500:2");
  Activate(0);
  ClearCalls();
  whenOpen<CSendCommandDlg>(window_.get(), [&](CSendCommandDlg* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Send Command Dialog");
    EXPECT_TRUE(dialog->commandText()->toPlainText().isEmpty());
    // Sending the empty edit records no call, as the expected Calls() list shows.
    dialog->sendButton()->click();  // empty: nothing sent, nothing shown
    QTest::keyClicks(dialog->commandText(), "echo a");
    QTest::keyClick(dialog->commandText(), Qt::Key_Return, Qt::ControlModifier);  // a line break
    QTest::keyClicks(dialog->commandText(), "b");
    snapshot(dialog, "send-command-dialog-fake.png");
    dialog->sendButton()->click();
    EXPECT_EQ(dialog->commandText()->toPlainText(), "echo a\nb");  // the text stays
    dialog->cleanButton()->click();
    EXPECT_TRUE(dialog->commandText()->toPlainText().isEmpty());
    dialog->commandText()->setPlainText(QString(600, QLatin1Char('q')));  // limited to 512
    EXPECT_EQ(dialog->commandText()->toPlainText().size(), 512);
    dialog->sendButton()->click();
    // From here on, the fake's send returns 27, which the dialog must report.
    Set("TQ500_FAKE_SEND_RESULT", "27");
    dialog->commandText()->setPlainText(QStringLiteral("status"));
    dialog->sendButton()->click();
    EXPECT_TRUE(dialog->isVisible());
    QTest::keyClick(dialog->commandText(), Qt::Key_Return);  // the edit does not take Enter
  });
  window().action(monitor::kBoardSendCommand)->trigger();
  // 9 bytes are sent: "echo a" (6), CR LF (2) and "b" (1). The recorded entry breaks at the LF, so
  // "b" appears as its own line.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"TQ500_SendCmd 2 1 9 echo a\r", "b",
                                               "TQ500_SendCmd 2 1 512 " + std::string(512, 'q'),
                                               "TQ500_SendCmd 2 1 6 status"}));
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, "Send Commands Error, Error Code=27");
  EXPECT_EQ(prompter_.shown[0].caption, "Error");
  // A send failure leaves the board held.
  EXPECT_TRUE(window().board().held());
}

TEST_F(BoardMenuTest, HardwareReset) {
  SetCards("HRB500:7");
  Activate(0);
  ClearCalls();
  window().action(monitor::kBoardHardwareReset)->trigger();
  EXPECT_TRUE(prompter_.shown.empty());  // success shows nothing
  // The fake now fails resets with code 23.
  Set("TQ500_FAKE_RESET_RESULT", "23");
  window().action(monitor::kBoardHardwareReset)->trigger();
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, "Hardware Reset Error, Error Code=23");
  EXPECT_EQ(prompter_.shown[0].caption, "Error");
  // Both resets reach the library with the same arguments, whatever the first one returned.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"TQ500_HardwareReset 7 1", "TQ500_HardwareReset 7 1"}));
  EXPECT_TRUE(window().board().held());
}

TEST_F(BoardMenuTest, ExitWithABoardHeldClosesIt) {
  SetCards("TQ500:1");
  Activate(0);
  ClearCalls();
  // Exit with a board held runs the Close Board sequence, box included, before the window hides.
  window().action(monitor::kExit)->trigger();
  ASSERT_EQ(prompter_.shown.size(), 1u);
  EXPECT_EQ(prompter_.shown[0].text, "Board is closed!");
  EXPECT_EQ(prompter_.shown[0].caption, "TQ500_DEBUG_MONITOR");
  EXPECT_EQ(Calls(), (std::vector<std::string>{"TQ500_InttForDebugMonitor 1", "TQ500_CloseBoard 1", "unload"}));
  EXPECT_FALSE(window().isVisible());
}

}  // namespace
}  // namespace monitortest
