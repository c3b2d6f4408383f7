// The board listing: which libraries are found, the board table, the board list's texts and the
// listing's messages, through the configuration dialog's initialisation.
#include <QComboBox>

#include "board_fixture.h"
#include "bus-utility/core/board_listing.h"
#include "bus-utility/core/library_bindings.h"

namespace korvane::test {
namespace {

class Listing : public BoardTest {
 protected:
  QStringList boardListTexts(CConfigDlg& dlg) {
    QStringList texts;
    for (int i = 0; i < dlg.boardCombo->count(); ++i) texts << dlg.boardCombo->itemText(i);
    return texts;
  }
};

TEST_F(Listing, PlainBoardsFirstThenCardsByTheirSwitchNumber) {
  setEnv("FAKE_KBX_MODELS", "C400,C200");
  setEnv("FAKE_TQ500_CARDS", "3:C101");
  // Held loaded, so their logs outlive the listing's own load and free.
  FakeLibrary kbx("VARNKBX.Dll"), tq500("TQ500.Dll");
  kbx.clear();
  tq500.clear();
  CConfigDlg dlg;
  EXPECT_EQ(boardListTexts(dlg),
            QStringList({"Board No. 0 : VARN-KBX400", "Board No. 1 : VARN-KBX200",
                         "Board No. 3 : VARN-TQ500"}));
  EXPECT_TRUE(prompter.messages.empty()) << prompter.transcript().toStdString();
  const ProgramState& s = state();
  EXPECT_EQ(s.kbxBoardCount, 2);
  EXPECT_EQ(s.tq500Count, 1);
  EXPECT_EQ(s.boardTable[2].boardNo, 3);
  EXPECT_EQ(s.boardTable[2].portCount, 1);
  EXPECT_EQ(s.boardTable[0].portCount, 4);
  EXPECT_EQ(bindings().kbxFound, 1);
  EXPECT_EQ(bindings().tq500Found, 1);
  // The listing loads through handles of its own; the binders' handles stay untouched.
  EXPECT_EQ(bindings().kbxModule, nullptr);
  EXPECT_EQ(bindings().tq500Module, nullptr);
  EXPECT_EQ(kbx.log(),
            "CAN_TotalBoard()\nCAN_GetBoardInf(0)\nCAN_GetBoardInf(1)\n");
  EXPECT_EQ(tq500.log(),
            "TQ500_TotalTQ500Board()\nTQ500_TotalWZL500Board()\nTQ500_TotalHRB500Board()\n"
            "TQ500_GetTQ500BoardSwitchNo(0)\nTQ500_GetBoardInf(3)\n");
}

TEST_F(Listing, OnlyTheCardLibraryListsTheCardsFromEntryZero) {
  setEnv("TQ500_LIBRARY_PATH", libraryDirWith(false, true).c_str());
  setEnv("FAKE_TQ500_CARDS", "5:C111,2:C181");
  CConfigDlg dlg;
  EXPECT_EQ(boardListTexts(dlg),
            QStringList({"Board No. 5 : VARN-TQ500U", "Board No. 2 : ZUR-TQ500"}));
  EXPECT_TRUE(prompter.messages.empty()) << prompter.transcript().toStdString();
  EXPECT_EQ(debugOutput(), "Loading VARNKBX.dll Fail\n");
  EXPECT_EQ(bindings().kbxFound, 0);
  EXPECT_EQ(bindings().tq500Found, 1);
  EXPECT_EQ(dlg.windowTitle(), "Configuration -- VARN-TQ500U");
}

TEST_F(Listing, OnlyThePlainBoardLibrary) {
  setEnv("TQ500_LIBRARY_PATH", libraryDirWith(true, false).c_str());
  setEnv("FAKE_KBX_MODELS", "C810");
  CConfigDlg dlg;
  EXPECT_EQ(boardListTexts(dlg), QStringList({"Board No. 0 : VARN-KBX800U"}));
  EXPECT_EQ(debugOutput(), "Loading TQ500.dll Fail\n");
  EXPECT_EQ(dlg.portTabs->count(), 8);
}

// The system's own search would still find a fake that an earlier case of this process keeps
// loaded; ctest runs every case in a process of its own.
TEST_F(Listing, NeitherLibraryLeavesTheListEmptyAfterTheMessage) {
  setEnv("TQ500_LIBRARY_PATH", libraryDirWith(false, false).c_str());
  CConfigDlg dlg;
  EXPECT_EQ(dlg.boardCombo->count(), 0);
  EXPECT_EQ(dlg.baudCombo->count(), 0);  // the rest of the set-up is skipped
  ASSERT_EQ(prompter.messages.size(), 1u);
  EXPECT_EQ(prompter.messages[0].text, "Can't find VARNKBX.dll or TQ500.dll!");
  EXPECT_EQ(prompter.messages[0].caption, "Error");
  EXPECT_EQ(prompter.messages[0].icon, MsgIcon::Error);
  EXPECT_EQ(debugOutput(), "Loading VARNKBX.dll Fail\nLoading TQ500.dll Fail\n");
  EXPECT_EQ(bindings().kbxModule, nullptr);
  EXPECT_EQ(bindings().tq500Module, nullptr);
}

TEST_F(Listing, SiblingEditionsCountTowardSixteen) {
  setEnv("FAKE_KBX_MODELS", "C100,C100,C100,C100,C100,C100,C100,C100,C100,C100,C100,C100,C100,"
                            "C100,C100");
  setEnv("FAKE_WZL500_CARDS", "1:C104,2:C104");
  CConfigDlg dlg;
  EXPECT_EQ(dlg.boardCombo->count(), 0);
  EXPECT_EQ(prompter.transcript(), "Error|More than 16 CAN cards is not allowed!\n");
  EXPECT_EQ(state().kbxBoardCount, 15);
  EXPECT_EQ(state().wzl500Count, 2);
}

TEST_F(Listing, MoreBoardsThanEntriesAreCountedNotEntered) {
  std::string models;
  for (int i = 0; i < 17; ++i) models += "C200,";
  setEnv("FAKE_KBX_MODELS", models.c_str());
  setEnv("FAKE_TQ500_CARDS", "4:C101");
  const BoardListing listing = ListBoards();
  EXPECT_FALSE(listing.completed);
  EXPECT_EQ(listing.errorText, "More than 16 CAN cards is not allowed!");
  EXPECT_EQ(state().kbxBoardCount, 17);
  EXPECT_EQ(state().boardTable[15].boardNo, 15);
  // The card has no entry left; nothing beyond the table was written.
  EXPECT_EQ(state().boardTable[15].modelName, "VARN-KBX200");
}

TEST_F(Listing, UnknownModelCodeKeepsTheEntrysEarlierName) {
  setEnv("FAKE_KBX_MODELS", "C400,1234,ABCD");
  state().boardTable[1].modelName = "VARN-KBX200";
  state().boardTable[1].portCount = 2;
  const BoardListing listing = ListBoards();
  ASSERT_TRUE(listing.completed);
  ASSERT_EQ(listing.comboTexts.size(), 3u);
  EXPECT_EQ(listing.comboTexts[1], "Board No. 1 : VARN-KBX200");
  EXPECT_EQ(listing.comboTexts[2], "Board No. 2 : ");  // never named: empty on a first listing
  EXPECT_EQ(state().boardTable[2].portCount, 0);
}

TEST_F(Listing, CardCodesOnlyNameCards) {
  // A plain code reported by a card is not a card row: the entry stays unnamed.
  setEnv("FAKE_TQ500_CARDS", "7:C400");
  const BoardListing listing = ListBoards();
  ASSERT_EQ(listing.comboTexts.size(), 1u);
  EXPECT_EQ(listing.comboTexts[0], "Board No. 7 : ");
}

}  // namespace
}  // namespace korvane::test
