// The main dialog right after start: no board, no library, no page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTabBar>

#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "support/scripted_prompter.h"

namespace korvane {
namespace {

// Resetting the shared program state before building the dialog means the dialog starts from
// program-start values even if an earlier test in this binary changed them.
TEST(Startup, NoBoardNoLibraryNoPage) {
  test::ScriptedPrompter prompter;
  resetToProgramStart(state());
  CKorvaneDlg dlg;
  EXPECT_EQ(state().selectedBoard, kNone);
  EXPECT_EQ(state().currentPort, 0);
  EXPECT_EQ(state().boardOpen, 0);
  EXPECT_EQ(dlg.tabControl->count(), 0);
  EXPECT_EQ(bindings().kbxModule, nullptr);
  EXPECT_EQ(bindings().tq500Module, nullptr);
  // Each of the eight ports should start with auto-scroll on, an all-ones acceptance mask and baud
  // index 4.
  for (int p = 0; p < 8; ++p) {
    EXPECT_EQ(state().autoScroll[p], 1);
    EXPECT_EQ(uint32_t{state().portConfig[p].accMask}, 0xFFFFFFFFu);
    EXPECT_EQ(state().portConfig[p].baudIndex, 4);
  }
}

}  // namespace
}  // namespace korvane
