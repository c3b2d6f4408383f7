// The configuration dialog on its own: first opening, board and tab changes, check boxes, the
// bit rate's BT fields and the reading of the byte fields.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include "board_fixture.h"
#include "bus-utility/core/board_listing.h"
#include "bus-utility/core/hex_byte.h"

namespace korvane::test {
namespace {

// The fake listing gives three boards: model C400 with four ports, C200 with two, and one card.
class ConfigDialog : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    setEnv("FAKE_KBX_MODELS", "C400,C200");
    setEnv("FAKE_TQ500_CARDS", "3:C101");
  }
  // Reads the text a byte field shows; f is a CConfigDlg field index.
  static QString field(CConfigDlg& d, int f) { return d.fieldEdits[f]->text(); }
  // Sets the text, then runs the focus-loss handler, which is what reads and stores a field.
  static void type(CConfigDlg& d, int f, const char* text) {
    d.fieldEdits[f]->setText(text);
    d.OnCodeEditKillFocus(f);
  }
};

// Board 0 is the four-port model, so only checks 0..3 are enabled. Codes start at 00 and masks at
// FF, and every field stays disabled while its port is off.
TEST_F(ConfigDialog, FirstOpeningShowsTheFirstBoardWithEveryPortOff) {
  CConfigDlg d;
  EXPECT_EQ(d.windowTitle(), "Configuration -- VARN-KBX400");
  EXPECT_EQ(d.boardCombo->currentIndex(), 0);
  ASSERT_EQ(d.portTabs->count(), 4);
  EXPECT_EQ(d.portTabs->tabText(0), " Port 1 ");
  for (int p = 0; p < 8; ++p) {
    EXPECT_FALSE(d.portChecks[p]->isChecked());
    EXPECT_EQ(d.portChecks[p]->isEnabled(), p < 4);
  }
  for (int f = 0; f < 4; ++f) EXPECT_EQ(field(d, CConfigDlg::kAcc0 + f), "00");
  for (int f = 0; f < 4; ++f) EXPECT_EQ(field(d, CConfigDlg::kAcm0 + f), "FF");
  EXPECT_EQ(field(d, CConfigDlg::kBt0), "00");
  EXPECT_EQ(field(d, CConfigDlg::kBt1), "00");
  for (QLineEdit* e : d.fieldEdits) EXPECT_FALSE(e->isEnabled());
  EXPECT_FALSE(d.baudCombo->isEnabled());
  // The rate combo starts at 125K but stays disabled until a port is checked; item 0 is User
  // Define and item 8 is 1000K.
  EXPECT_EQ(d.baudCombo->currentText(), "      125K     ");
  ASSERT_EQ(d.baudCombo->count(), 9);
  EXPECT_EQ(d.baudCombo->itemText(0), "User Define");
  EXPECT_EQ(d.baudCombo->itemText(8), "     1000K     ");
  // A byte field holds two hex digits.
  EXPECT_EQ(d.fieldEdits[0]->maxLength(), 2);
}

// Opening the dialog closes the open board (boardOpen becomes 0), records that it was open, and
// shows the live board, ports and flags.
TEST_F(ConfigDialog, OpeningWhileABoardIsOpenEditsTheLiveConfiguration) {
  ASSERT_TRUE(ListBoards().completed);
  ProgramState& s = state();
  s.boardOpen = 1;
  s.selectedBoard = 1;
  s.portEnabled[1] = 1;
  // Code 0x44332211 shows 11 in field 0 and 44 in field 3, so field n holds byte n counted from
  // the low end. Mask 0x0000FFFF gives FF in field 1 and 00 in field 2, and rate index 6 is 500K.
  s.portConfig[1] = PortConfig{0x44332211, 0x0000FFFF, 6, 0, 0};
  CConfigDlg d;
  EXPECT_EQ(s.boardOpen, 0);
  EXPECT_EQ(boardConfigState().cfgBoardWasOpen, 1);
  EXPECT_EQ(d.boardCombo->currentIndex(), 1);
  EXPECT_EQ(d.portTabs->count(), 2);
  EXPECT_TRUE(d.portChecks[1]->isChecked());
  d.portTabs->setCurrentIndex(1);
  EXPECT_EQ(field(d, CConfigDlg::kAcc0), "11");
  EXPECT_EQ(field(d, CConfigDlg::kAcc0 + 3), "44");
  EXPECT_EQ(field(d, CConfigDlg::kAcm0 + 1), "FF");
  EXPECT_EQ(field(d, CConfigDlg::kAcm0 + 2), "00");
  EXPECT_EQ(d.baudCombo->currentText(), "      500K     ");
  EXPECT_TRUE(d.fieldEdits[CConfigDlg::kAcc0]->isEnabled());
  // The BT fields stay disabled because the rate is not User Define.
  EXPECT_FALSE(d.fieldEdits[CConfigDlg::kBt0]->isEnabled());
}

// A board change clears every enabled flag but keeps each port's codes and rate, then shows the
// new board's two ports.
TEST_F(ConfigDialog, ChangingBoardClearsTheFlagsButKeepsCodesAndRates) {
  CConfigDlg d;
  d.portChecks[0]->click();
  d.portChecks[2]->click();
  type(d, CConfigDlg::kAcc0 + 1, "5A");
  // Index 8 is 1000K; OnBaudChange stores it for the shown port.
  d.baudCombo->setCurrentIndex(8);
  d.OnBaudChange();
  d.boardCombo->setCurrentIndex(1);
  d.OnBoardChange();
  const BoardConfigState& c = boardConfigState();
  for (uint8_t f : c.cfgPortEnabled) EXPECT_EQ(f, 0);
  EXPECT_EQ(fieldByte(c.cfgPortConfig[0].accCode, 1), 0x5A);
  EXPECT_EQ(c.cfgPortConfig[0].baudIndex, 8);
  EXPECT_EQ(field(d, CConfigDlg::kAcc0 + 1), "5A");
  EXPECT_EQ(d.portTabs->count(), 2);
  EXPECT_FALSE(d.portChecks[2]->isEnabled());
  EXPECT_FALSE(d.portChecks[2]->isChecked());
  EXPECT_EQ(d.windowTitle(), "Configuration -- VARN-KBX200");
}

// Calling OnBoardChange with the index unchanged keeps the flags.
TEST_F(ConfigDialog, ChoosingTheSameBoardAgainKeepsTheFlags) {
  CConfigDlg d;
  d.portChecks[1]->click();
  d.OnBoardChange();
  EXPECT_EQ(boardConfigState().cfgPortEnabled[1], 1);
  EXPECT_TRUE(d.portChecks[1]->isChecked());
}

// Unchecking the shown port disables all its fields, including BT fields that User Define had
// enabled.
TEST_F(ConfigDialog, UncheckingTheShownPortDisablesItsFields) {
  CConfigDlg d;
  d.portChecks[0]->click();
  EXPECT_TRUE(d.fieldEdits[CConfigDlg::kAcc0]->isEnabled());
  EXPECT_TRUE(d.baudCombo->isEnabled());
  d.baudCombo->setCurrentIndex(0);
  d.OnBaudChange();
  EXPECT_TRUE(d.fieldEdits[CConfigDlg::kBt0]->isEnabled());
  d.portChecks[0]->click();
  for (QLineEdit* e : d.fieldEdits) EXPECT_FALSE(e->isEnabled());
  EXPECT_FALSE(d.baudCombo->isEnabled());
}

// BT fields are enabled only while the port is on and the rate is User Define (index 0); choosing
// index 3 disables them again.
TEST_F(ConfigDialog, BtFieldsOnlyForAnEnabledPortAtUserDefine) {
  CConfigDlg d;
  d.baudCombo->setCurrentIndex(0);
  d.OnBaudChange();
  EXPECT_FALSE(d.fieldEdits[CConfigDlg::kBt0]->isEnabled());  // port off
  d.portChecks[0]->click();  // the check re-selects the port's stored rate
  d.baudCombo->setCurrentIndex(0);
  d.OnBaudChange();
  EXPECT_TRUE(d.fieldEdits[CConfigDlg::kBt1]->isEnabled());
  d.baudCombo->setCurrentIndex(3);
  d.OnBaudChange();
  EXPECT_FALSE(d.fieldEdits[CConfigDlg::kBt1]->isEnabled());
}

TEST_F(ConfigDialog, ByteFieldsAreReadLeniently) {
  CConfigDlg d;
  d.portChecks[0]->click();
  struct {
    const char* typed;
    const char* shown;
    uint8_t stored;
  } cases[] = {{"7", "07", 0x07}, {"G1", "00", 0x00}, {"-1", "FF", 0xFF}, {"", "00", 0x00},
               {"a", "0A", 0x0A}, {" f", "0F", 0x0F}, {"+2", "02", 0x02}};
  // A single digit is padded to 07, a non-hex start gives 00, -1 wraps to FF, and a leading space
  // or sign is accepted.
  for (const auto& c : cases) {
    type(d, CConfigDlg::kAcm0 + 2, c.typed);
    EXPECT_EQ(field(d, CConfigDlg::kAcm0 + 2), c.shown) << c.typed;
    EXPECT_EQ(fieldByte(boardConfigState().cfgPortConfig[0].accMask, 2), c.stored) << c.typed;
  }
  // Only the value's low byte is kept: a 0x prefix is read, and -0x2 gives 0xFE.
  EXPECT_EQ(parseHexByte("0x1F"), 0x1F);
  EXPECT_EQ(parseHexByte("-0x2"), 0xFE);
  EXPECT_EQ(parseHexByte("123456789"), 0x78);  // the first eight characters count
}

// Leaving a tab stores the shown fields even with no focus loss. The next port, still off, shows
// its own 00 and disabled fields.
TEST_F(ConfigDialog, TabChangeStoresTheShownPortAndShowsTheNext) {
  CConfigDlg d;
  d.portChecks[0]->click();
  d.fieldEdits[CConfigDlg::kAcc0]->setText("3C");  // typed, focus never left
  d.portTabs->setCurrentIndex(1);
  const BoardConfigState& c = boardConfigState();
  EXPECT_EQ(fieldByte(c.cfgPortConfig[0].accCode, 0), 0x3C);
  EXPECT_EQ(c.cfgShownPort, 1);
  EXPECT_EQ(field(d, CConfigDlg::kAcc0), "00");
  EXPECT_FALSE(d.fieldEdits[CConfigDlg::kAcc0]->isEnabled());
  d.portTabs->setCurrentIndex(0);
  EXPECT_EQ(field(d, CConfigDlg::kAcc0), "3C");
}

// A board change resets the tab to 0. The next tab change then stores into port 0, not into port
// 2, which was shown before and whose mask stays FF.
TEST_F(ConfigDialog, AfterABoardChangeTheNextTabChangeStoresIntoTheFirstPort) {
  CConfigDlg d;
  d.portTabs->setCurrentIndex(2);
  d.boardCombo->setCurrentIndex(1);
  d.OnBoardChange();
  EXPECT_EQ(d.portTabs->currentIndex(), 0);
  d.fieldEdits[CConfigDlg::kAcm0]->setText("12");
  d.portTabs->setCurrentIndex(1);
  EXPECT_EQ(fieldByte(boardConfigState().cfgPortConfig[0].accMask, 0), 0x12);
  EXPECT_EQ(fieldByte(boardConfigState().cfgPortConfig[2].accMask, 0), 0xFF);
}

// Model code 1234 gives no ports, so no check is enabled and a typed field is never stored.
TEST_F(ConfigDialog, ABoardWithoutPortsStoresNothing) {
  setEnv("FAKE_KBX_MODELS", "1234");  // unknown code: no name, no port
  CConfigDlg d;
  EXPECT_EQ(d.portTabs->count(), 0);
  d.fieldEdits[CConfigDlg::kAcc0]->setText("77");
  d.OnCodeEditKillFocus(CConfigDlg::kAcc0);
  EXPECT_EQ(uint32_t{boardConfigState().cfgPortConfig[0].accCode}, 0u);
  for (QCheckBox* b : d.portChecks) EXPECT_FALSE(b->isEnabled());
}

// Text typed into either combo box and Enter: never a new item; a whole item's text chooses it.
TEST_F(ConfigDialog, TypedTextIsNoNewItem) {
  // "250" matches no whole item, so the rate stays at index 4 (125K). The full text "      250K
  // " selects index 5 and stores it for port 0.
  CConfigDlg d;
  d.portChecks[0]->click();
  const auto typeAndEnter = [](QComboBox* combo, const QString& text) {
    combo->lineEdit()->selectAll();
    QTest::keyClicks(combo->lineEdit(), text);
    QTest::keyClick(combo->lineEdit(), Qt::Key_Return);
  };
  typeAndEnter(d.baudCombo, "250");
  EXPECT_EQ(d.baudCombo->count(), 9);
  EXPECT_EQ(d.baudCombo->currentIndex(), 4);
  EXPECT_EQ(d.baudCombo->currentText(), "      125K     ");
  EXPECT_EQ(boardConfigState().cfgPortConfig[0].baudIndex, 4);
  typeAndEnter(d.baudCombo, "      250K     ");
  EXPECT_EQ(d.baudCombo->currentIndex(), 5);
  EXPECT_EQ(boardConfigState().cfgPortConfig[0].baudIndex, 5);

  // Board text that matches no item keeps board 0, its title, port 0's check and the enabled port
  // checks.
  typeAndEnter(d.boardCombo, "junk");
  EXPECT_EQ(d.boardCombo->count(), 3);
  EXPECT_EQ(d.boardCombo->currentIndex(), 0);
  EXPECT_EQ(d.boardCombo->currentText(), "Board No. 0 : VARN-KBX400");
  EXPECT_EQ(d.windowTitle(), "Configuration -- VARN-KBX400");
  EXPECT_TRUE(d.portChecks[0]->isChecked());
  EXPECT_TRUE(d.portChecks[3]->isEnabled());
}

}  // namespace
}  // namespace korvane::test
