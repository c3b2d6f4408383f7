// The Update Firmware command and its dialog against the recording fake libraries: the card list,
// the description of the held card, changing cards, the failures of opening a card, and the main
// board given back afterwards (a plain board, a card, a failed re-opening, none).
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>

#include "bus-utility/core/firmware_update_state.h"
#include "bus-utility/core/library_bindings.h"
#include "firmware_fixture.h"

namespace korvane::test {
namespace {

using Lines = std::vector<std::string>;

// Builds on FirmwareFakeTest, which supplies runUpdate, main_, the prompter and the fake logs. It
// adds helpers that set up a main board and read or drive the dialog's card list.
class FirmwareDialogTest : public FirmwareFakeTest {
 protected:
  // The main board open before the command: `model` at board number `boardNo`, port 1 enabled.
  void openMainBoard(const char* model, uint8_t boardNo, uint8_t ports) {
    ProgramState& s = state();
    s.boardTable[0] = {model, boardNo, ports};
    s.selectedBoard = 0;
    s.boardOpen = 1;
    s.portEnabled[0] = 1;
    s.portConfig[0].baudIndex = 4;
    s.portConfig[0].accMask = 0xFFFFFFFF;
    s.rxRunning[0] = 1;
    // The library is bound as a real board opening would bind it. Both fake logs are then cleared,
    // so the assertions see only the calls that the command itself makes.
    ASSERT_TRUE(isCardModel(model) ? BindTq500Library() : BindKbxLibrary());  // as opened
    tq().clear();
    kbx().clear();
  }
  static QStringList entries(CUpdate* d) {
    QStringList list;
    // Every item is read, including empty ones, so a blank entry in the list shows up as "".
    for (int i = 0; i < d->cardCombo->count(); ++i) list << d->cardCombo->itemText(i);
    return list;
  }
  static QStringList panes(CUpdate* d) {
    return {d->statusPanes[0]->text(), d->statusPanes[1]->text(), d->statusPanes[2]->text()};
  }
  static void choose(CUpdate* d, int entry) {
    d->cardCombo->setCurrentIndex(entry);
    // setCurrentIndex does not emit activated, because Qt emits that signal only on user
    // interaction, and the dialog reacts to activated; both steps reproduce a real choice.
    Q_EMIT d->cardCombo->activated(entry);
  }
};

TEST_F(FirmwareDialogTest, NoCardCountedOnlyInforms) {
  // With every card count at zero, the command only shows a message. No library call is made, and
  // the open main board is left alone.
  state().tq500Count = state().wzl500Count = state().hrb500Count = 0;
  openMainBoard("VARN-KBX200", 0, 2);
  main_->OnUpdateFirmware();
  EXPECT_EQ(prompter_.transcript(), "Information|Can't find any VARN-TQ500 or QEL-TQ500 series card!\n");
  EXPECT_EQ(prompter_.messages[0].icon, MsgIcon::Information);
  EXPECT_TRUE(prompter_.modalTitles.empty());
  EXPECT_EQ(state().boardOpen, 1);
  EXPECT_EQ(tq().log(), "");
  EXPECT_EQ(kbx().log(), "");
}

TEST_F(FirmwareDialogTest, ListsEveryEditionAndShowsTheFirstCardsFirmware) {
  // Two cards are described, and the second is listed as an empty entry, while the WZL500 and
  // HRB500 counts still fill the list to four entries.
  testsupport::ScopedEnv cards("FAKE_TQ500_CARDS", "0:C101,1:C1FF");
  QStringList listed, shown;
  QString title;
  bool updateShown = false;
  runUpdate([&](CUpdate* d) {
    listed = entries(d);
    shown = panes(d);
    title = d->windowTitle();
    updateShown = !d->updateButton->isHidden() && d->updateButton->isEnabled();
  });
  ASSERT_EQ(prompter_.modalTitles.size(), 1u);
  EXPECT_EQ(prompter_.modalTitles[0], "Update Firmware");
  EXPECT_EQ(listed, (QStringList{"Board No. 0 : VARN-TQ500", "", "Board No. 2 : VARN-WZL500",
                                 "Board No. 3 : VARN-HRB500"}));
  EXPECT_EQ(shown, (QStringList{"Firmware: TQ500FW.EXE", "Modified: 2016/3/1--12:0:0",
                                "Size: 98304 bytes"}));
  EXPECT_TRUE(updateShown);
  EXPECT_EQ(title, "Update Firmware");
  // Each card is asked for its switch number and then its board info. Only the first card is
  // activated, its loader initialised and its description read. Leaving the dialog runs its
  // program and then closes it.
  EXPECT_EQ(calls(tq().log()),
            (Lines{"TQ500_GetTQ500BoardSwitchNo(0)", "TQ500_GetBoardInf(0)",
                   "TQ500_GetTQ500BoardSwitchNo(1)", "TQ500_GetBoardInf(1)",
                   "TQ500_GetWZL500BoardSwitchNo(0)", "TQ500_GetBoardInf(2)",
                   "TQ500_GetHRB500BoardSwitchNo(0)", "TQ500_GetBoardInf(3)", "TQ500_ActiveBoard(0)",
                   "TQ500_Load_Init(0)", "TQ500_Load_GetFirmwareInfo(0)", "TQ500_Load_RunProgram(0)",
                   "TQ500_CloseBoard(0)"}));
  EXPECT_TRUE(prompter_.messages.empty());
  // No main board was opened before the command, so none is given back and the window shows the
  // no-board title with no tabs.
  EXPECT_EQ(state().boardOpen, 0);
  EXPECT_EQ(main_->windowTitle(), "Korvane -- No board is used");
  EXPECT_EQ(main_->tabControl->count(), 0);
}

// Text typed into the card list and Enter is no card: the list and the held card stay.
TEST_F(FirmwareDialogTest, TypedTextIsNoNewCard) {
  QStringList before, after;
  Lines calledAfterTyping;
  runUpdate([&](CUpdate* d) {
    before = entries(d);
    // The log is cleared after the dialog has opened, so only calls caused by the typing are
    // compared, and none are expected.
    tq().clear();
    d->cardCombo->lineEdit()->selectAll();
    QTest::keyClicks(d->cardCombo->lineEdit(), QStringLiteral("junk"));
    QTest::keyClick(d->cardCombo->lineEdit(), Qt::Key_Return);
    after = entries(d);
    calledAfterTyping = calls(tq().log());
    EXPECT_EQ(d->cardCombo->currentIndex(), 0);
    EXPECT_EQ(d->cardCombo->currentText(), "Board No. 0 : VARN-TQ500");
  });
  EXPECT_EQ(after, before);
  EXPECT_EQ(calledAfterTyping, Lines{});
}

TEST_F(FirmwareDialogTest, UnreadableDescriptionShowsDashes) {
  // Result 7 from the description call makes every pane fall back to dashes, yet Update stays
  // visible.
  testsupport::ScopedEnv unreadable("FAKE_RESULT_TQ500_Load_GetFirmwareInfo", "7");
  QStringList shown;
  bool updateShown = false;
  runUpdate([&](CUpdate* d) {
    shown = panes(d);
    updateShown = !d->updateButton->isHidden();
  });
  EXPECT_EQ(shown, (QStringList{"Firmware: Unknown", "Modified: --------", "Size: --------"}));
  EXPECT_TRUE(updateShown);
}

TEST_F(FirmwareDialogTest, ChangingCardsLeavesTheHeldOneFirst) {
  Lines afterChange, afterSame;
  runUpdate([&](CUpdate* d) {
    tq().clear();
    choose(d, 2);
    afterChange = calls(tq().log());
    tq().clear();
    choose(d, 2);
    afterSame = calls(tq().log());
  });
  // Changing to another entry first runs and closes the held card 0, then opens card 2 and reads
  // its description.
  EXPECT_EQ(afterChange, (Lines{"TQ500_Load_RunProgram(0)", "TQ500_CloseBoard(0)",
                                "TQ500_ActiveBoard(2)", "TQ500_Load_Init(2)",
                                "TQ500_Load_GetFirmwareInfo(2)"}));
  // Choosing the entry already held only reads its description again; nothing is closed or
  // reopened.
  EXPECT_EQ(afterSame, (Lines{"TQ500_Load_GetFirmwareInfo(2)"}));
  EXPECT_EQ(calls(tq().log()).back(), "TQ500_CloseBoard(2)");
}

TEST_F(FirmwareDialogTest, FailedOpeningOfAChosenCardHidesUpdate) {
  struct Case {
    const char* variable;
    const char* transcript;
    Lines calls;
  };
  // An activation failure stops before Load_Init, and nothing is closed. A Load_Init failure
  // closes card 1 again. Neither message carries the error code.
  const Case cases[] = {
      {"FAKE_RESULT_TQ500_ActiveBoard", "Warnning|Active board error!\n",
       {"TQ500_Load_RunProgram(0)", "TQ500_CloseBoard(0)", "TQ500_ActiveBoard(1)"}},
      {"FAKE_RESULT_TQ500_Load_Init", "Warnning|Initail board error!\n",
       {"TQ500_Load_RunProgram(0)", "TQ500_CloseBoard(0)", "TQ500_ActiveBoard(1)",
        "TQ500_Load_Init(1)", "TQ500_CloseBoard(1)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    prompter_.messages.clear();
    Lines failed, reopened, leaving;
    bool hiddenAfterFailure = false, shownAgain = false;
    runUpdate([&](CUpdate* d) {
      tq().clear();
      {
        testsupport::ScopedEnv failing(c.variable, "2");
        choose(d, 1);
      }
      failed = calls(tq().log());
      hiddenAfterFailure = d->updateButton->isHidden();
      EXPECT_EQ(state().boardOpen, 0);
      // The chosen index is kept even though opening failed, which is why choosing entry 1 again
      // opens it instead of only rereading it.
      EXPECT_EQ(updateState().updCardIndex, 1);
      tq().clear();
      choose(d, 1);  // the same entry, now held by none: opened again
      reopened = calls(tq().log());
      shownAgain = !d->updateButton->isHidden();
      tq().clear();
    });
    leaving = calls(tq().log());
    EXPECT_EQ(failed, c.calls);
    EXPECT_TRUE(hiddenAfterFailure);
    EXPECT_EQ(prompter_.transcript().toStdString(), c.transcript);
    EXPECT_EQ(prompter_.messages[0].icon, MsgIcon::Warning);
    EXPECT_EQ(reopened, (Lines{"TQ500_ActiveBoard(1)", "TQ500_Load_Init(1)",
                               "TQ500_Load_GetFirmwareInfo(1)"}));
    EXPECT_TRUE(shownAgain);
    EXPECT_EQ(leaving, (Lines{"TQ500_Load_RunProgram(1)", "TQ500_CloseBoard(1)"}));
  }
}

TEST_F(FirmwareDialogTest, FirstCardNotOpenedEndsTheDialogBeforeItRuns) {
  struct Case {
    const char* variable;
    const char* transcript;
    Lines tail;
  };
  // When the first card cannot be opened, the dialog ends before it is shown, and the message
  // includes the code, here 2.
  const Case cases[] = {
      {"FAKE_RESULT_TQ500_ActiveBoard", "Warnning|Active board error, error code = 2\n",
       {"TQ500_ActiveBoard(0)"}},
      {"FAKE_RESULT_TQ500_Load_Init", "Warnning|Initial board error, error code = 2\n",
       {"TQ500_ActiveBoard(0)", "TQ500_Load_Init(0)", "TQ500_CloseBoard(0)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    prompter_.messages.clear();
    prompter_.modalTitles.clear();
    tq().clear();
    testsupport::ScopedEnv failing(c.variable, "2");
    main_->OnUpdateFirmware();
    // Only activation, loader and close calls are kept, so the switch-number and board-info
    // queries made while listing are left out.
    const Lines log = calls(tq().log(), {"TQ500_ActiveBoard", "TQ500_Load", "TQ500_CloseBoard"});
    EXPECT_EQ(log, c.tail);
    EXPECT_EQ(prompter_.transcript().toStdString(), c.transcript);
    EXPECT_TRUE(prompter_.modalTitles.empty());
    EXPECT_EQ(state().boardOpen, 0);
  }
}

TEST_F(FirmwareDialogTest, PlainMainBoardIsOpenedAgainThroughItsOwnLibrary) {
  openMainBoard("VARN-KBX200", 0, 2);
  // A cyclic send is set up as running on row 2 of port 2's list, with "Pause" on Send, to check
  // that reopening the board stops it.
  main_->sendLists[1]->setRowCount(3);
  main_->sendLists[1]->setItem(2, 14, new QTableWidgetItem("Running"));
  state().cyclicSlots[1][0].row = 2;
  state().cyclicSlots[1][0].active = 1;
  state().rowRunning[1][2] = 1;
  main_->sendButton->setText("Pause");
  state().currentPort = 1;
  runUpdate();
  // The board is closed before the dialog and reopened afterwards. Port index 0 is port 1, so it
  // is initialised as (0,1) and configured from the port settings set in openMainBoard: baud index
  // 4 and mask FFFFFFFF.
  EXPECT_EQ(calls(kbx().log()),
            (Lines{"CAN_CloseBoard(0)", "CAN_ActiveBoard(0)", "CAN_Init(0,1)",
                   "CAN_Config(0,1,{code=00000000,mask=FFFFFFFF,baud=4,bt0=00,bt1=00})",
                   "CAN_EnableRxIrq(0,1)", "CAN_GetSystemFreq()", "CAN_InstallIrq(0)"}));
  // A plain board's clock is never set through the card library.
  EXPECT_EQ(calls(tq().log(), {"TQ500_AdjustDateTime"}), Lines{});
  EXPECT_EQ(state().boardOpen, 1);
  EXPECT_EQ(state().rxRunning[0], 1);
  EXPECT_EQ(main_->tabControl->count(), 2);
  EXPECT_EQ(main_->tabControl->tabText(1), " Port 2 ");
  EXPECT_EQ(main_->tabControl->currentIndex(), 1);  // the page shown stays
  EXPECT_EQ(state().currentPort, 1);
  EXPECT_EQ(main_->sendLists[1]->item(2, 14)->text(), "");
  EXPECT_EQ(state().cyclicSlots[1][0].active, 0);
  // Nothing sends the row any more, so it is not left running with "Pause" on Send.
  EXPECT_EQ(state().rowRunning[1][2], 0);
  EXPECT_EQ(main_->sendButton->text(), "Send");
  EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(FirmwareDialogTest, CardMainBoardIsOpenedAgainWithItsDateAndTime) {
  openMainBoard("VARN-TQ500", 1, 1);
  // Entry 1 is the main card itself, so it is closed first, card 0 is opened as the first entry,
  // and then card 1 is held until the dialog is left.
  runUpdate([](CUpdate* d) {
    d->cardCombo->setCurrentIndex(1);
    Q_EMIT d->cardCombo->activated(1);
  });
  // After the dialog, card 1 is activated, port 1 is initialised and configured, and its date and
  // time are set, in that order.
  EXPECT_EQ(calls(tq().log(), {"TQ500_ActiveBoard", "TQ500_Load_RunProgram", "TQ500_CloseBoard",
                               "TQ500_Init", "TQ500_Config", "TQ500_AdjustDateTime"}),
            (Lines{"TQ500_CloseBoard(1)", "TQ500_ActiveBoard(0)", "TQ500_Load_RunProgram(0)",
                   "TQ500_CloseBoard(0)", "TQ500_ActiveBoard(1)", "TQ500_Load_RunProgram(1)",
                   "TQ500_CloseBoard(1)", "TQ500_ActiveBoard(1)", "TQ500_Init(1,1)",
                   "TQ500_Config(1,1,{code=00000000,mask=FFFFFFFF,baud=4,bt0=00,bt1=00})",
                   "TQ500_AdjustDateTime(1)"}));
  EXPECT_EQ(state().boardOpen, 1);
  EXPECT_EQ(state().ticksPerSecond, 10000.0);
  EXPECT_EQ(main_->tabControl->count(), 1);
  EXPECT_EQ(main_->tabControl->tabText(0), " Port 1 ");
}

TEST_F(FirmwareDialogTest, FailedReopeningLeavesNoBoardAndTheResetConfiguration) {
  openMainBoard("VARN-TQ500", 0, 1);
  // Result 23 from setting the date and time makes reopening fail after the card has been
  // activated, so the card is closed again.
  testsupport::ScopedEnv failing("FAKE_RESULT_TQ500_AdjustDateTime", "23");
  runUpdate();
  EXPECT_EQ(prompter_.transcript(), "Warnning|Adjust date and time error, error code = 23\n");
  EXPECT_EQ(calls(tq().log()).back(), "TQ500_CloseBoard(0)");
  EXPECT_EQ(state().boardOpen, 0);
  EXPECT_EQ(state().portEnabled[0], 0);
  // The mask was FFFFFFFF before the command, so 0 shows the port configuration was reset along
  // with the board state.
  EXPECT_EQ(uint32_t{state().portConfig[0].accMask}, 0u);
  EXPECT_EQ(main_->windowTitle(), "Korvane -- No board is used");
  EXPECT_EQ(main_->tabControl->count(), 0);
  EXPECT_EQ(state().currentPort, 0);
}

// The dialog as the user sees it: label, card list and Update in one row, the progress bar below,
// the status bar at the bottom; a snapshot after opening and one in the middle of a download.
TEST_F(FirmwareDialogTest, LayoutAndSnapshots) {
  QRect label, combo, button, progress, status;
  QSize size;
  int midMaximum = -1;
  runUpdate([&](CUpdate* d) {
    d->show();
    QApplication::processEvents();
    label = d->boardLabel->geometry();
    combo = d->cardCombo->geometry();
    button = d->updateButton->geometry();
    progress = d->progressBar->geometry();
    status = d->statusBar->geometry();
    size = d->size();
    snapshot(d, "update-firmware-dialog.png");
    // A 5 * 8186-byte (40930-byte) image is offered to the file dialog before Update is clicked.
    prompter_.openNames.push_back(QString::fromStdString(makeFile("fw.exe", 5 * 8186)));
    QObject::connect(d->progressBar, &QProgressBar::valueChanged, d, [&, d](int v) {
      // The second snapshot is taken once, when the bar first reaches 2, and the bar's maximum at
      // that moment is recorded.
      if (v != 2) return;
      midMaximum = d->progressBar->maximum();
      snapshot(d, "update-firmware-downloading.png");
    });
    d->updateButton->click();
  });
  EXPECT_EQ(midMaximum, 4);
  EXPECT_LT(label.right(), combo.left());
  EXPECT_LT(combo.right(), button.left());
  EXPECT_LE(button.right(), size.width());
  EXPECT_GT(progress.top(), std::max(combo.bottom(), button.bottom()));
  EXPECT_LE(progress.right(), size.width());
  EXPECT_GT(status.top(), progress.bottom());
  // A QRect's bottom is top + height - 1, so this holds only when the status bar sits flush with
  // the dialog's lower edge.
  EXPECT_EQ(status.bottom(), size.height() - 1);
}

}  // namespace
}  // namespace korvane::test
