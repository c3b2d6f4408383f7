// The edit row, the send list and Send against the recording fake libraries.
#include <gtest/gtest.h>

#include <QFocusEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTest>
#include <cstdlib>
#include <limits>

#include "bus-utility/core/number_reading.h"
#include "bus-utility/core/send_row.h"
#include "bus-utility/ui/combo_box.h"
#include "bus-utility/ui/edit_row.h"
#include "platform/tests/support/scoped_env.h"
#include "send_fixture.h"
#include "support/centred_cells.h"
#include "support/fake_library.h"

namespace korvane {
namespace {

// This runs at static initialisation, before any test, so every library binding done later in
// openBoard loads from the fake library directory. The last argument, 1, replaces any value
// already set.
const bool kFakesChosen = [] {
  setenv("TQ500_LIBRARY_PATH", test::fakeLibraryDir().c_str(), 1);
  return true;
}();

using test::SendDialogTest;
using Edit = SendDialogTest::Edit;

struct NumberCase {
  const char* text;
  int base;
  int32_t value;
};

// readNumber skips leading blanks, takes one optional sign, accepts a "0x" or "0X" prefix only in
// base 16, and reads digits up to the first one that does not fit the base. The value is then
// saturated to the int32 range. For example, "80000000" in base 16 is 2147483648, one past the
// maximum, so it gives INT32_MAX. "0x12" in base 10 stops at the x and gives 0, as do "0x" and
// "0xg" in base 16.
TEST(NumberReading, SignPrefixDigitsAndSaturation) {
  const NumberCase cases[] = {
      {"7ff", 16, 0x7FF},
      {"  -1", 16, -1},
      {"0x1A", 16, 0x1A},
      {"0X1a", 16, 0x1A},
      {"-0x10", 16, -16},
      {"0x", 16, 0},
      {"0xg", 16, 0},
      {"80000000", 16, std::numeric_limits<int32_t>::max()},
      {"FFFFFFFFFFFF", 16, std::numeric_limits<int32_t>::max()},
      {"-80000000", 16, std::numeric_limits<int32_t>::min()},
      {"-80000001", 16, std::numeric_limits<int32_t>::min()},
      {"xyz", 16, 0},
      {"", 10, 0},
      {" 5", 10, 5},
      {"+12ab", 10, 12},
      {"0x12", 10, 0},
      {"99999999999", 10, std::numeric_limits<int32_t>::max()},
      {"-2147483648", 10, std::numeric_limits<int32_t>::min()},
      {"\t42 7", 10, 42},
  };
  for (const NumberCase& c : cases)
    EXPECT_EQ(readNumber(c.text, c.base), c.value) << '"' << c.text << "\" base " << c.base;
  // readHexBits keeps the 32-bit pattern instead, so -1 comes back as all ones.
  EXPECT_EQ(readHexBits("-1"), 0xFFFFFFFFu);
}

// softwarePeriodMs keeps the low 16 bits of the timer. 99999 is 0x1869F, and its low 16 bits,
// 0x869F, are 34463; 65536 gives 0; -1 gives 65535. cardPeriod multiplies by 10 in unsigned 32
// bits, so -1 wraps to 2^32 − 10.
TEST(SendRow, PeriodsOfTheTimer) {
  EXPECT_EQ(softwarePeriodMs(99999), 34463);
  EXPECT_EQ(cardPeriod(99999), 999990u);
  EXPECT_EQ(softwarePeriodMs(65536), 0);
  EXPECT_EQ(softwarePeriodMs(-1), 65535);
  EXPECT_EQ(cardPeriod(-1), static_cast<uint32_t>(-10));
}

// lengthOf reads the length text in decimal and clamps it to 0..8: "12" gives 8 and "-3" gives 0.
// A dlenIndex of -1 yields dlc 0 even with all eight data texts filled.
TEST(SendRow, LengthBeyondEightNeverIndexesPastTheData) {
  EXPECT_EQ(lengthOf(" 5"), 5);
  EXPECT_EQ(lengthOf("12"), 8);
  EXPECT_EQ(lengthOf("-3"), 0);
  EditRow e;
  e.dlenIndex = -1;  // a combo box without a selection
  e.dataText.fill("AB");
  EXPECT_EQ(buildFrame(e).dlc, 0);
}

// Add stores the edit row, normalised; the ID field gets the stored identifier back.
struct StoreCase {
  const char* name;
  Edit edit;
  QStringList cells;  // columns 1 to 13
  QString idField;
};

class SendListStore : public SendDialogTest {};

// The cases are added one after another, so row r holds case r. A stored identifier never goes
// past 7FF for 11 bits or 1FFFFFFF for 29 bits: "FFF", "-1" and "80000000" all land on the top
// value. Data "-1" is stored as its 32-bit pattern "FFFFFFFF", an empty field within the length as
// "0", and "0x1f" as "1F". A remote row stores no data cells, and the timer text is kept as typed.
TEST_F(SendListStore, AddNormalisesTheEditRow) {
  openBoard("VARN-KBX400", 0);
  const StoreCase cases[] = {
      {"FFF 11-bit",
       {0, "FFF", 0, 2, {"1", "2"}, "0"},
       {"11-bit ID", "7FF", "N", "2", "1", "2", "", "", "", "", "", "", "0"},
       "7FF"},
      {"80000000 29-bit",
       {1, "80000000", 0, 0, {}, "100"},
       {"29-bit ID", "1FFFFFFF", "N", "0", "", "", "", "", "", "", "", "", "100"},
       "1FFFFFFF"},
      {"-1 11-bit",
       {0, "-1", 0, 0, {}, "0"},
       {"11-bit ID", "7FF", "N", "0", "", "", "", "", "", "", "", "", "0"},
       "7FF"},
      {"-1 29-bit",
       {1, "-1", 0, 0, {}, "0"},
       {"29-bit ID", "1FFFFFFF", "N", "0", "", "", "", "", "", "", "", "", "0"},
       "1FFFFFFF"},
      {"-1 and empty data",
       {0, "123", 0, 3, {"-1", "", "0x1f"}, "5"},
       {"11-bit ID", "123", "N", "3", "FFFFFFFF", "0", "1F", "", "", "", "", "", "5"},
       "123"},
      {"remote frame",
       {0, "12", 1, 4, {"1", "2", "3", "4"}, "0"},
       {"11-bit ID", "12", "Y", "4", "", "", "", "", "", "", "", "", "0"},
       "12"},
      {"timer text",
       {0, "1", 0, 0, {}, "99999"},
       {"11-bit ID", "1", "N", "0", "", "", "", "", "", "", "", "", "99999"},
       "1"},
  };
  int row = 0;
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    add(c.edit);
    EXPECT_EQ(rowTexts(row).mid(1, 13), c.cells);
    // Column 0 numbers rows from 1 in two digits, so row 0 shows "01".
    EXPECT_EQ(cell(row, 0), QStringLiteral("%1").arg(row + 1, 2, 10, QLatin1Char('0')));
    // Column 14 is the status column, and it stays empty until the row is sent.
    EXPECT_EQ(cell(row, 14), QString());
    EXPECT_EQ(dlg_->idEdit->text(), c.idField);
    ++row;
  }
  EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(SendListStore, LoadedTextsAreNotCutByTheTypingLimits) {
  openBoard("VARN-KBX400", 0);
  add({0, "1", 0, 1, {"-1"}, "0"});
  // Eight characters show although typing into a data field stops at two, so the limit holds for
  // keys only.
  EXPECT_EQ(dlg_->dataEdits[0]->text(), QStringLiteral("FFFFFFFF"));
  // Typing still stops at the limit.
  dlg_->dataEdits[1]->setEnabled(true);
  dlg_->dataEdits[1]->clear();
  // keyClicks types one key at a time, so the limits apply: "ABC" stops at two characters and
  // "1234567" at five.
  QTest::keyClicks(dlg_->dataEdits[1], QStringLiteral("ABC"));
  EXPECT_EQ(dlg_->dataEdits[1]->text(), QStringLiteral("AB"));
  dlg_->timerEdit->clear();
  QTest::keyClicks(dlg_->timerEdit, QStringLiteral("1234567"));
  EXPECT_EQ(dlg_->timerEdit->text(), QStringLiteral("12345"));
}

// Modify writes the new length, 2, and the data cells up to it: column 5 gets "AA" and column 6
// gets the "2" loaded by the selection. Columns 7 to 12 keep "3" to "8" although they now lie
// beyond the length.
TEST_F(SendListStore, ModifyToAShorterLengthKeepsTheLaterDataCells) {
  openBoard("VARN-KBX400", 0);
  add({0, "100", 0, 8, {"1", "2", "3", "4", "5", "6", "7", "8"}, "0"});
  select(0);
  selectItem(dlg_->dlenCombo, 2);
  dlg_->dataEdits[0]->setText(QStringLiteral("AA"));
  dlg_->OnModify();
  EXPECT_EQ(rowTexts(0).mid(4, 9), QStringList({"2", "AA", "2", "3", "4", "5", "6", "7", "8"}));
  EXPECT_TRUE(prompter_.messages.empty());
}

// A click beside the rows clears selectedRow but leaves the edit row as loaded. Modify then warns,
// blanks the ID field, puts the length back to index 8, and leaves every row unchanged.
TEST_F(SendListStore, ModifyWithoutASelectedRowBlanksTheEditRow) {
  openBoard("VARN-KBX400", 0);
  add({0, "100", 0, 2, {"1", "2"}, "0"});
  dlg_->OnSendListClick(0, -1);  // a click beside the rows
  EXPECT_EQ(dlg_->selectedRow, -1);
  EXPECT_EQ(dlg_->idEdit->text(), QStringLiteral("100"));
  dlg_->OnModify();
  EXPECT_EQ(prompter_.transcript(), QStringLiteral("Warnning|No CAN message is selected!\n"));
  EXPECT_EQ(dlg_->idEdit->text(), QString());
  EXPECT_EQ(dlg_->dlenCombo->currentIndex(), 8);
  EXPECT_EQ(rowTexts(0).mid(1, 4), QStringList({"11-bit ID", "100", "N", "2"}));
}

// Each Add selects the new row. From the eighth row on, the bar moves by (rows − 7) × 30 from
// where it stood, capped at its maximum; at the ninth row, for example, it moves 60 further. The
// twenty-first Add is refused with a warning, so the list stays at 20 rows.
TEST_F(SendListStore, TwentyRowsThenFullAndTheListScrollsBy30PixelsPerRowPastTheSeventh) {
  openBoard("VARN-KBX400", 0);
  QScrollBar* bar = dlg_->sendLists[0]->verticalScrollBar();
  for (int i = 0; i < 20; ++i) {
    const int before = bar->value();
    add({0, QString::number(i), 0, 0, {}, "0"});
    const int rows = i + 1;
    const int wanted = rows > 7 ? std::min(before + (rows - 7) * 30, bar->maximum()) : before;
    EXPECT_EQ(bar->value(), wanted) << "row " << rows;
    EXPECT_EQ(dlg_->selectedRow, i);
  }
  add({0, "7FF", 0, 0, {}, "0"});
  EXPECT_EQ(dlg_->sendLists[0]->rowCount(), 20);
  EXPECT_EQ(prompter_.transcript(), QStringLiteral("Warnning|The list is full\n"));
  EXPECT_EQ(cell(19, 0), QStringLiteral("20"));
}

// The fifth row, index 4, runs with timer 100 in slot 0. Deleting index 2 renumbers the rest "01"
// to "04" and moves the running frame, id 5, to index 3. Its slot's row and its rowRunning flag
// follow it, and the freed index 4 is left clear. The selection stays at index 2, and the next Add
// at index 4 shows no stale status.
TEST_F(SendListStore, DeleteOfRowThreeOfFiveWhileRowFiveRuns) {
  openBoard("VARN-KBX400", 0);
  for (int i = 0; i < 5; ++i) add({0, QString::number(i + 1), 0, 0, {}, i == 4 ? "100" : "0"});
  select(4);
  dlg_->OnSend();
  ASSERT_EQ(cell(4, 14), QStringLiteral("Running"));
  select(2);
  dlg_->OnDelete();
  ProgramState& s = state();
  ASSERT_EQ(dlg_->sendLists[0]->rowCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(cell(i, 0), QStringLiteral("0%1").arg(i + 1));
  EXPECT_EQ(cell(3, 2), QStringLiteral("5"));
  EXPECT_EQ(cell(3, 14), QStringLiteral("Running"));
  EXPECT_EQ(s.cyclicSlots[0][0].active, 1);
  EXPECT_EQ(s.cyclicSlots[0][0].row, 3);
  EXPECT_EQ(s.rowRunning[0][3], 1);
  EXPECT_EQ(s.rowRunning[0][4], 0);
  EXPECT_EQ(s.cyclicCount[0], 1);
  EXPECT_EQ(dlg_->selectedRow, 2);
  add({0, "6", 0, 0, {}, "0"});
  EXPECT_EQ(s.rowRunning[0][4], 0);
  EXPECT_EQ(cell(4, 14), QString());
}

// Every column is centred, its header and each of its cells, however the cell got its text: Add,
// Modify, Send's status, Delete's renumbering.
TEST_F(SendListStore, EveryColumnIsCentred) {
  // offCentre names every header or cell that is not centred, so an empty join means that none is
  // off centre. It is checked before any row exists and again after Add in both modes, Send,
  // Modify and Delete.
  openBoard("VARN-KBX400", 0);
  const QTableWidget* list = dlg_->sendLists[0];
  EXPECT_EQ(test::offCentre(list).join(", ").toStdString(), "");
  for (int i = 0; i < 3; ++i) add({i % 2, QString::number(i + 1), 0, 8, {"1", "2"}, "100"});
  select(1);
  dlg_->OnSend();
  ASSERT_EQ(cell(1, 14), QStringLiteral("Running"));
  setEdit({0, "7", 1, 2, {}, "0"});
  dlg_->OnModify();
  select(0);
  dlg_->OnDelete();
  ASSERT_EQ(list->rowCount(), 2);
  EXPECT_EQ(test::offCentre(list).join(", ").toStdString(), "");
}

// Deleting the only row while it runs frees slot 0 and clears its flag and the port's count. With
// no rows left, the selection becomes -1.
TEST_F(SendListStore, DeleteOfARunningRowFreesItsSlotAndOfTheOnlyRowLeavesNoSelection) {
  openBoard("VARN-KBX400", 0);
  add({0, "1", 0, 0, {}, "10"});
  select(0);
  dlg_->OnSend();
  ASSERT_EQ(state().cyclicCount[0], 1);
  dlg_->OnDelete();
  EXPECT_EQ(dlg_->sendLists[0]->rowCount(), 0);
  EXPECT_EQ(dlg_->selectedRow, -1);
  EXPECT_EQ(state().cyclicCount[0], 0);
  EXPECT_EQ(state().cyclicSlots[0][0].active, 0);
  EXPECT_EQ(state().rowRunning[0][0], 0);
}

struct TypedCase {
  const char* typed;
  int index;
  QString shown;
  int enabledData;
};

// A typed digit from 0 to 8 selects that length, even after a leading blank, while "9" or a
// non-digit selects index 0. The shown text is the digit with a leading space, and exactly as many
// data fields as the length are enabled.
TEST_F(SendListStore, TypingIntoDlenSelectsALength) {
  openBoard("VARN-KBX400", 0);
  const TypedCase cases[] = {
      {"7", 7, " 7", 7},  {"9", 0, " 0", 0}, {"x", 0, " 0", 0},
      {" 3", 3, " 3", 3}, {"8", 8, " 8", 8},
  };
  for (const TypedCase& c : cases) {
    SCOPED_TRACE(c.typed);
    QLineEdit* edit = dlg_->dlenCombo->lineEdit();
    edit->selectAll();
    QTest::keyClicks(edit, QString::fromLatin1(c.typed));
    EXPECT_EQ(dlg_->dlenCombo->currentIndex(), c.index);
    EXPECT_EQ(dlg_->dlenCombo->currentText(), c.shown);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(dlg_->dataEdits[i]->isEnabled(), i < c.enabledData) << i;
  }
}

// Switching to 11 bits cuts "12345678" to its last three characters, "678", and lowers the typing
// limit to 3. Switching back keeps "678" and raises the limit to 8. Typing "y" into the RTR box
// disables every data field despite length 4, and "n" enables the first four again.
TEST_F(SendListStore, TypingIntoModeAndRtr) {
  openBoard("VARN-KBX400", 0);
  dlg_->idEdit->setText(QStringLiteral("12345678"));
  selectItem(dlg_->modeCombo, 1);
  dlg_->modeCombo->lineEdit()->selectAll();
  QTest::keyClicks(dlg_->modeCombo->lineEdit(), QStringLiteral("1"));
  EXPECT_EQ(dlg_->modeCombo->currentText(), QStringLiteral("11-bit ID"));
  EXPECT_EQ(dlg_->idEdit->text(), QStringLiteral("678"));
  EXPECT_EQ(typingLimit(dlg_->idEdit), 3);
  dlg_->modeCombo->lineEdit()->selectAll();
  QTest::keyClicks(dlg_->modeCombo->lineEdit(), QStringLiteral("2"));
  EXPECT_EQ(dlg_->modeCombo->currentIndex(), 1);
  EXPECT_EQ(dlg_->idEdit->text(), QStringLiteral("678"));
  EXPECT_EQ(typingLimit(dlg_->idEdit), 8);

  selectItem(dlg_->dlenCombo, 4);
  dlg_->rtrCombo->lineEdit()->selectAll();
  QTest::keyClicks(dlg_->rtrCombo->lineEdit(), QStringLiteral("y"));
  EXPECT_EQ(dlg_->rtrCombo->currentText(), QStringLiteral("Yes"));
  for (QLineEdit* e : dlg_->dataEdits) EXPECT_FALSE(e->isEnabled());
  dlg_->rtrCombo->lineEdit()->selectAll();
  QTest::keyClicks(dlg_->rtrCombo->lineEdit(), QStringLiteral("n"));
  EXPECT_EQ(dlg_->rtrCombo->currentText(), QStringLiteral(" No "));
  for (int i = 0; i < 8; ++i) EXPECT_EQ(dlg_->dataEdits[i]->isEnabled(), i < 4);
}

// Only the field that receives focus is emptied, so data field 0 keeps "11". On entry, the ID
// limit follows the mode: 8 for 29 bits and 3 for 11 bits.
TEST_F(SendListStore, EnteringAFieldEmptiesIt) {
  openBoard("VARN-KBX400", 0);
  setEdit({1, "1234", 0, 8, {"11", "22"}, "100"});
  const auto enter = [](QWidget* w) {
    QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(w, &in);
  };
  enter(dlg_->idEdit);
  EXPECT_EQ(dlg_->idEdit->text(), QString());
  EXPECT_EQ(typingLimit(dlg_->idEdit), 8);
  enter(dlg_->dataEdits[1]);
  enter(dlg_->timerEdit);
  EXPECT_EQ(dlg_->dataEdits[0]->text(), QStringLiteral("11"));
  EXPECT_EQ(dlg_->dataEdits[1]->text(), QString());
  EXPECT_EQ(dlg_->timerEdit->text(), QString());
  selectItem(dlg_->modeCombo, 0);
  enter(dlg_->idEdit);
  EXPECT_EQ(typingLimit(dlg_->idEdit), 3);
}

// A menu opened and closed hands the focus back to the field: the user did not enter it anew.
TEST_F(SendListStore, AMenuOpenedAndClosedLeavesTheFocusedFieldAlone) {
  openBoard("VARN-KBX400", 0);
  dlg_->ShowPortPage(0);
  dlg_->show();
  dlg_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(dlg_.get()));
  QMenu* menu = dlg_->menuBar->actions().at(1)->menu();
  ASSERT_NE(menu, nullptr);
  // The text is set after the field takes focus, so that entry does not empty it. Closing the menu
  // returns focus without a new entry, which leaves the text in place.
  for (QLineEdit* field : {dlg_->idEdit, dlg_->dataEdits[2], dlg_->timerEdit}) {
    field->setFocus(Qt::MouseFocusReason);
    field->setText(QStringLiteral("12"));
    menu->popup(dlg_->mapToGlobal(QPoint(20, 20)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    menu->close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(field->text(), QStringLiteral("12"));
  }
  dlg_->dataEdits[2]->setFocus(Qt::MouseFocusReason);  // entered again by a click
  EXPECT_EQ(dlg_->dataEdits[2]->text(), QString());
}

// Selecting the remote row after the eight-byte row sets RTR to Yes and disables every data field.
// It still loads the data texts from the remote row's empty cells, replacing the "1" left by the
// first selection, and loads length index 3 from the row.
TEST_F(SendListStore, LoadingARemoteRowDisablesTheDataFieldsButLoadsTheirTexts) {
  openBoard("VARN-KBX400", 0);
  add({0, "1", 0, 8, {"1", "2", "3", "4", "5", "6", "7", "8"}, "0"});
  add({0, "2", 1, 3, {}, "0"});
  select(0);
  select(1);
  EXPECT_EQ(dlg_->rtrCombo->currentIndex(), 1);
  for (QLineEdit* e : dlg_->dataEdits) EXPECT_FALSE(e->isEnabled());
  EXPECT_EQ(dlg_->dataEdits[0]->text(), QString());  // the remote row has no data cells
  EXPECT_EQ(dlg_->dlenCombo->currentIndex(), 3);
}

// Send and the cyclic slots against the recording fakes.
class SendFake : public SendDialogTest {
 protected:
  // Matches are counted with overlaps, since each search resumes one character past the previous
  // match.
  int countOf(const std::string& log, const std::string& what) {
    int n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  }
};

// Board number 2 is passed through, and port index 0 reaches the library as port 1. Data "1BB"
// goes out as BB, and a remote frame sends eight zero bytes. Timer 0 sends once, takes no slot and
// leaves the button as Send. The forced result 22 appears in the warning, and the status cell
// stays empty.
TEST_F(SendFake, SingleSendsAndTheirFailure) {
  openBoard("VARN-KBX400", 2);
  test::FakeLibrary lib("VARNKBX.Dll");
  add({0, "123", 0, 2, {"AA", "1BB"}, "0"});
  add({1, "1ABCDEF0", 1, 3, {}, "0"});
  lib.clear();
  select(0);
  dlg_->OnSend();
  select(1);
  dlg_->OnSend();
  EXPECT_EQ(lib.log(),
            "CAN_SendMsg(2,1,{mode=0,id=123,rtr=0,dlc=2,data=AA BB 00 00 00 00 00 00})\n"
            "CAN_SendMsg(2,1,{mode=1,id=1ABCDEF0,rtr=1,dlc=3,data=00 00 00 00 00 00 00 00})\n");
  EXPECT_EQ(dlg_->sendButton->text(), QStringLiteral("Send"));
  EXPECT_EQ(state().cyclicCount[0], 0);
  {
    testsupport::ScopedEnv fail("FAKE_RESULT_CAN_SendMsg", "22");
    dlg_->OnSend();
  }
  EXPECT_EQ(prompter_.transcript(),
            QStringLiteral("Warnning|CAN send message error, error code = 22\n"));
  EXPECT_EQ(prompter_.messages.at(0).icon, MsgIcon::Warning);
  EXPECT_EQ(cell(1, 14), QString());
  // Without a selected row nothing is sent and nothing shown.
  dlg_->sendLists[0]->clearSelection();
  lib.clear();
  dlg_->OnSend();
  EXPECT_EQ(lib.log(), "");
  EXPECT_EQ(prompter_.messages.size(), 1u);
}

struct TimerCase {
  const char* timer;
  uint16_t periodMs;
};

// Each new row's timer is changed by Modify before Send, so the period reaches the slot through
// the row's cells. Slot j is expected to hold row j because the five slots fill in order. Timer
// 65536 gives period 0 and still marks the row Running.
TEST_F(SendFake, TheTimerGivesTheSlotsPeriod) {
  openBoard("VARN-KBX800U", 0);
  const TimerCase cases[] = {{"100", 100}, {"99999", 34463}, {"65536", 0}, {"-1", 65535}, {"1", 1}};
  int row = 0;
  for (const TimerCase& c : cases) {
    SCOPED_TRACE(c.timer);
    add({0, "10", 0, 1, {"5"}, "0"});
    dlg_->timerEdit->setText(QString::fromLatin1(c.timer));
    dlg_->OnModify();
    select(row);
    dlg_->OnSend();
    const CyclicSlot& slot = state().cyclicSlots[0][row];
    EXPECT_EQ(slot.active, 1);
    EXPECT_EQ(slot.periodMs, c.periodMs);
    EXPECT_EQ(slot.row, row);
    EXPECT_EQ(slot.msg.id, 0x10u);
    EXPECT_EQ(slot.msg.dlc, 1);
    EXPECT_EQ(slot.msg.data[0], 5);
    EXPECT_EQ(cell(row, 14), QStringLiteral("Running"));
    EXPECT_EQ(dlg_->sendButton->text(), QStringLiteral("Pause"));
    ++row;
  }
  EXPECT_EQ(state().cyclicCount[0], 5);
}

// A port holds at most five cyclic rows. The sixth Send warns and leaves row 5 stopped, and
// repeating it warns again. Sending the running row 1 pauses it, and row 5 then takes the freed
// slot 1. Port 1 keeps its own count and shows no new warning.
TEST_F(SendFake, TheSixthCyclicRowIsRefusedAndCanBeTriedAgain) {
  openBoard("VARN-KBX400", 0);
  for (int i = 0; i < 6; ++i) add({0, QString::number(i), 0, 0, {}, "50"});
  for (int i = 0; i < 6; ++i) {
    select(i);
    dlg_->OnSend();
  }
  const QString refused =
      QStringLiteral("Warnning|Each CAN port can't have more than 5 cyclic messages\n");
  EXPECT_EQ(prompter_.transcript(), refused);
  EXPECT_EQ(state().rowRunning[0][5], 0);
  EXPECT_EQ(cell(5, 14), QString());
  EXPECT_EQ(state().cyclicCount[0], 5);
  dlg_->OnSend();
  EXPECT_EQ(prompter_.transcript(), refused + refused);
  // Once a slot is free the same row starts.
  select(1);
  dlg_->OnSend();
  EXPECT_EQ(cell(1, 14), QString());
  EXPECT_EQ(dlg_->sendButton->text(), QStringLiteral("Send"));
  select(5);
  dlg_->OnSend();
  EXPECT_EQ(cell(5, 14), QStringLiteral("Running"));
  EXPECT_EQ(state().cyclicSlots[0][1].row, 5);
  // Another port has its own five.
  showPort(1);
  add({0, "77", 0, 0, {}, "50"});
  select(0);
  dlg_->OnSend();
  EXPECT_EQ(state().cyclicCount[1], 1);
  EXPECT_EQ(prompter_.messages.size(), 2u);
}

// For a running row, Modify with a nonzero timer restarts it in one slot with period 250 and data
// 0x42, since "42" is read as hex. Modify with timer 0 stops the row, clears its status, stores
// "0" in column 13 and turns the button back to Send. Modify never starts a stopped row.
TEST_F(SendFake, ModifyOfARunningRow) {
  openBoard("VARN-KBX400", 0);
  add({0, "321", 0, 1, {"1"}, "100"});
  select(0);
  dlg_->OnSend();
  ASSERT_EQ(state().rowRunning[0][0], 1);

  // A new Timer: stopped and started again at once with the new frame and period.
  dlg_->timerEdit->setText(QStringLiteral("250"));
  dlg_->dataEdits[0]->setText(QStringLiteral("42"));
  dlg_->OnModify();
  ProgramState& s = state();
  EXPECT_EQ(s.rowRunning[0][0], 1);
  EXPECT_EQ(cell(0, 14), QStringLiteral("Running"));
  EXPECT_EQ(s.cyclicCount[0], 1);
  const int j = dlg_->activeSlotOfRow(0, 0);
  ASSERT_GE(j, 0);
  EXPECT_EQ(s.cyclicSlots[0][j].periodMs, 250);
  EXPECT_EQ(s.cyclicSlots[0][j].msg.data[0], 0x42);
  EXPECT_EQ(dlg_->sendButton->text(), QStringLiteral("Pause"));

  // Timer 0: stopped, and stays stopped.
  dlg_->timerEdit->setText(QStringLiteral("0"));
  dlg_->OnModify();
  EXPECT_EQ(s.rowRunning[0][0], 0);
  EXPECT_EQ(cell(0, 14), QString());
  EXPECT_EQ(s.cyclicCount[0], 0);
  EXPECT_EQ(dlg_->activeSlotOfRow(0, 0), -1);
  EXPECT_EQ(dlg_->sendButton->text(), QStringLiteral("Send"));
  EXPECT_EQ(cell(0, 13), QStringLiteral("0"));

  // A row that is not running is not started by Modify.
  dlg_->timerEdit->setText(QStringLiteral("30"));
  dlg_->OnModify();
  EXPECT_EQ(s.rowRunning[0][0], 0);
  EXPECT_TRUE(prompter_.messages.empty());
}

// A second Send on a running row pauses it. Send builds the frame from the row's cells: the edit
// row's ID "6" is ignored, the slot gets 5, and the ID field is reloaded with "5".
TEST_F(SendFake, PauseStopsAndSendRestartsWithTheRowsTexts) {
  openBoard("VARN-KBX400", 0);
  add({0, "5", 0, 0, {}, "20"});
  select(0);
  dlg_->OnSend();
  dlg_->OnSend();
  EXPECT_EQ(state().rowRunning[0][0], 0);
  EXPECT_EQ(state().cyclicCount[0], 0);
  EXPECT_EQ(dlg_->sendButton->text(), QStringLiteral("Send"));
  dlg_->idEdit->setText(QStringLiteral("6"));  // the edit row is not what Send sends
  dlg_->OnSend();
  EXPECT_EQ(state().cyclicSlots[0][0].msg.id, 5u);
  EXPECT_EQ(dlg_->idEdit->text(), QStringLiteral("5"));
  // A flag left set without a slot is only cleared.
  state().cyclicSlots[0][0].active = 0;
  state().cyclicCount[0] = 0;
  dlg_->OnSend();
  EXPECT_EQ(state().rowRunning[0][0], 0);
  EXPECT_EQ(cell(0, 14), QString());
  EXPECT_EQ(state().cyclicCount[0], 0);
}

class SendCard : public SendFake {};

// On this model a cyclic Send calls Add and then Enable on the card library, with the period
// multiplied by 10: 100 becomes 1000 and 99999 becomes 999990. The handle returned by Add is kept
// in cardCyclicHandle under the row, and the software count stays 0. Pausing row 0 disables and
// then deletes that handle.
TEST_F(SendCard, TheCardKeepsTheCyclicEntries) {
  testsupport::ScopedEnv cards("FAKE_TQ500_CARDS", "3:C101");
  openBoard("VARN-TQ500", 3);
  test::FakeLibrary lib("TQ500.Dll");
  add({0, "123", 0, 2, {"AA", "BB"}, "100"});
  add({1, "1ABCDEF0", 1, 3, {}, "99999"});
  lib.clear();
  select(0);
  dlg_->OnSend();
  select(1);
  dlg_->OnSend();
  std::string log = lib.log();
  // The message numbers are the fake's, handed out in order.
  const auto number = [&](int n) {
    size_t at = 0;
    for (int i = 0; i <= n; ++i) at = log.find(")=", at) + 2;
    return std::stoi(log.substr(at));
  };
  const int first = number(0), second = number(1);
  EXPECT_EQ(
      log,
      "TQ500_AddCyclicTxMsg(3,1,{mode=0,id=123,rtr=0,dlc=2,data=AA BB 00 00 00 00 00 00},1000,0)=" +
          std::to_string(first) + "\nTQ500_EnableCyclicTxMsg(3,1," + std::to_string(first) +
          ")\nTQ500_AddCyclicTxMsg(3,1,{mode=1,id=1ABCDEF0,rtr=1,dlc=3,data=00 00 00 00 00 00 00 "
          "00},999990,0)=" +
          std::to_string(second) + "\nTQ500_EnableCyclicTxMsg(3,1," + std::to_string(second) +
          ")\n");
  ProgramState& s = state();
  EXPECT_EQ(s.cardCyclicHandle[0], first);
  EXPECT_EQ(s.cardCyclicHandle[1], second);
  EXPECT_EQ(s.cyclicCount[0], 0);  // no software slot on a card
  EXPECT_EQ(cell(1, 14), QStringLiteral("Running"));

  lib.clear();
  select(0);
  dlg_->OnSend();
  EXPECT_EQ(lib.log(), "TQ500_DisableCyclicTxMsg(3,1," + std::to_string(first) +
                           ")\nTQ500_DeleteCyclicTxMsg(3,1," + std::to_string(first) + ")\n");
  EXPECT_EQ(s.cyclicSlots[0][0].active, 0);
  EXPECT_EQ(cell(0, 14), QString());
  EXPECT_TRUE(prompter_.messages.empty());
}

// A failed Add skips Enable, and a failed Enable shows the same error; both leave the row stopped.
// While Disable fails with 7, Pause, Delete and Modify with timer 0 each show the stop error with
// that code, never call Delete, and leave the row kept and running. A Delete failure keeps the row
// as well, and once the fake succeeds, Delete removes the row and frees the slot.
TEST_F(SendCard, RefusalsOfTheCard) {
  testsupport::ScopedEnv cards("FAKE_TQ500_CARDS", "3:C101");
  openBoard("VARN-TQ500", 3);
  test::FakeLibrary lib("TQ500.Dll");
  add({0, "1", 0, 0, {}, "10"});
  select(0);
  lib.clear();
  {
    testsupport::ScopedEnv fail("FAKE_RESULT_TQ500_AddCyclicTxMsg", "24");
    dlg_->OnSend();
  }
  EXPECT_EQ(countOf(lib.log(), "TQ500_EnableCyclicTxMsg"), 0);
  {
    testsupport::ScopedEnv fail("FAKE_RESULT_TQ500_EnableCyclicTxMsg", "23");
    dlg_->OnSend();
  }
  EXPECT_EQ(prompter_.transcript(), QStringLiteral("Error|Cyclic transmission messages error\n"
                                                   "Error|Cyclic transmission messages error\n"));
  EXPECT_EQ(prompter_.messages.at(0).icon, MsgIcon::Error);
  EXPECT_EQ(state().cyclicSlots[0][0].active, 0);
  EXPECT_EQ(state().rowRunning[0][0], 0);
  EXPECT_EQ(cell(0, 14), QString());

  dlg_->OnSend();
  ASSERT_EQ(state().rowRunning[0][0], 1);
  prompter_.messages.clear();
  lib.clear();
  {
    testsupport::ScopedEnv fail("FAKE_RESULT_TQ500_DisableCyclicTxMsg", "7");
    dlg_->OnSend();    // Pause
    dlg_->OnDelete();  // the row is kept
    dlg_->timerEdit->setText(QStringLiteral("0"));
    dlg_->OnModify();  // the stop fails; Modify goes on
  }
  EXPECT_EQ(countOf(lib.log(), "TQ500_DeleteCyclicTxMsg"), 0);
  const QString stopError =
      QStringLiteral("Error|Stop cyclic transmission messages error, Err = 7\n");
  EXPECT_EQ(prompter_.transcript(), stopError + stopError + stopError);
  EXPECT_EQ(dlg_->sendLists[0]->rowCount(), 1);
  EXPECT_EQ(state().rowRunning[0][0], 1);
  EXPECT_EQ(cell(0, 14), QStringLiteral("Running"));
  EXPECT_EQ(state().cyclicSlots[0][0].active, 1);
  EXPECT_EQ(dlg_->sendButton->text(), QStringLiteral("Pause"));
  {
    testsupport::ScopedEnv fail("FAKE_RESULT_TQ500_DeleteCyclicTxMsg", "9");
    dlg_->OnDelete();
  }
  EXPECT_EQ(prompter_.messages.back().text,
            QStringLiteral("Stop cyclic transmission messages error, Err = 9"));
  EXPECT_EQ(dlg_->sendLists[0]->rowCount(), 1);
  dlg_->OnDelete();
  EXPECT_EQ(dlg_->sendLists[0]->rowCount(), 0);
  EXPECT_EQ(state().cyclicSlots[0][0].active, 0);
}

}  // namespace
}  // namespace korvane

namespace korvane {
namespace {

// Writes the main dialog with a filled send list to $KORVANE_SCREENSHOT_DIR/send_list.png, to be
// looked at; skipped without the variable.
TEST_F(SendListStore, RenderedWithAFilledSendList) {
  const char* dir = std::getenv("KORVANE_SCREENSHOT_DIR");
  // Without the variable the test is skipped rather than failed.
  if (!dir) GTEST_SKIP() << "KORVANE_SCREENSHOT_DIR not set";
  openBoard("VARN-KBX400", 0);
  // Four port tabs are added so that the picture shows them.
  for (int p = 0; p < 4; ++p) dlg_->tabControl->addTab(QStringLiteral(" Port %1 ").arg(p + 1));
  dlg_->setWindowTitle(QStringLiteral("Korvane -- VARN-KBX400"));
  dlg_->ShowPortPage(0);
  add({0, "123", 0, 8, {"11", "22", "33", "44", "55", "66", "77", "88"}, "100"});
  add({1, "1ABCDEF0", 0, 4, {"DE", "AD", "BE", "EF"}, "10"});
  add({0, "7FF", 1, 2, {}, "0"});
  add({0, "FFF", 0, 3, {"-1", "", "0x1f"}, "250"});
  add({1, "80000000", 0, 1, {"A5"}, "99999"});
  add({0, "42", 0, 0, {}, "0"});
  // Rows 0, 1 and 3 are started so that the picture shows their Running status and the busy slots.
  for (int row : {0, 1, 3}) {
    select(row);
    dlg_->OnSend();
  }
  select(1);
  dlg_->UpdateStatusBar();
  state().openConfigOnFirstPaint = 0;  // no board configuration dialog over the picture
  dlg_->show();
  QCoreApplication::processEvents();
  // grab renders the shown dialog into a pixmap, and the result of save is asserted, so an
  // unwritable directory fails the test.
  ASSERT_TRUE(dlg_->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/send_list.png")));
}

}  // namespace
}  // namespace korvane
