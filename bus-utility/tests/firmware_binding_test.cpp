// The firmware update where the card library lacks an export (its binder's last) and the outside
// library is missing: the dialog gives up before it runs, and the plain main board cannot be bound
// again, which leaves the window without a board.
#include <gtest/gtest.h>

#include <QTabBar>
#include <cstdlib>

#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "support/scripted_prompter.h"

namespace korvane::test {
namespace {

const bool kLibraries =
    (::setenv("TQ500_LIBRARY_PATH", KORVANE_FAKES_WITHOUT_DIR "/TQ500_AdjustDateTime", 1), true);

TEST(FirmwareBinding, UnboundCardLibraryEndsTheDialogAndThePlainBoardStaysClosed) {
  ScriptedPrompter prompter;
  resetToProgramStart(state());
  state().tq500Count = 1;
  CKorvaneDlg main;
  ProgramState& s = state();
  s.boardTable[0] = {"VARN-KBX200", 0, 2};
  s.selectedBoard = 0;
  s.boardOpen = 1;
  s.portEnabled[0] = 1;
  main.OnUpdateFirmware();
  EXPECT_EQ(prompter.transcript(),
            "Warnning|Load dll file faile!\nError|VARNKBX.dll is old version or damaged!\n");
  ASSERT_EQ(prompter.messages.size(), 2u);
  EXPECT_EQ(prompter.messages[0].icon, MsgIcon::Warning);
  EXPECT_EQ(prompter.messages[1].icon, MsgIcon::Error);
  EXPECT_TRUE(prompter.modalTitles.empty());  // ended before it ran
  EXPECT_EQ(s.boardOpen, 0);
  EXPECT_EQ(s.portEnabled[0], 0);
  EXPECT_EQ(uint32_t{s.portConfig[0].accMask}, 0u);  // the reset configuration
  EXPECT_EQ(main.windowTitle(), "Korvane -- No board is used");
  EXPECT_EQ(main.tabControl->count(), 0);
}

}  // namespace
}  // namespace korvane::test
