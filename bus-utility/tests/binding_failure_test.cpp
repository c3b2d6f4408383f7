// A board library that lacks one export: the listing or the binding refuses it with the family's
// message, and nothing is opened.
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "board_fixture.h"
#include "bus-utility/core/library_bindings.h"

namespace korvane::test {
namespace {

// Where the missing export is noticed: while boards are listed, or when the library is bound at
// opening.
enum class FailsIn { Listing, Binding };

// One case: the export missing from the fake library, whether it belongs to the card (TQ500)
// family, and where it fails.
struct MissingExport {
  const char* exportName;
  bool card;
  FailsIn failsIn;
};

// Gives gtest the export name as the readable form of a parameter.
void PrintTo(const MissingExport& m, std::ostream* os) { *os << m.exportName; }

class BindingFailure : public BoardTest, public ::testing::WithParamInterface<MissingExport> {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // Points the program at the fake-library directory named after the missing export.
    setEnv("TQ500_LIBRARY_PATH",
           (std::string(KORVANE_FAKES_WITHOUT_DIR) + "/" + GetParam().exportName).c_str());
    // Both families get a board, so the family under test is always listed.
    setEnv("FAKE_KBX_MODELS", "C200");
    setEnv("FAKE_TQ500_CARDS", "3:C101");
  }
  QString message() const {
    return GetParam().card ? "Error|TQ500.dll is old version or damaged!\n"
                           : "Error|VARNKBX.dll is old version or damaged!\n";
  }
};

TEST_P(BindingFailure, TheBinderFailsOnEveryExportItBinds) {
  const MissingExport& m = GetParam();
  // Only the listing binds the port count export.
  const bool binderNeedsIt = std::string(m.exportName) != "CAN_GetCardPortNum";
  // Only the port count export is not bound by the binder. Binding must therefore fail for every
  // other missing export and succeed for that one.
  EXPECT_EQ(m.card ? BindTq500Library() : BindKbxLibrary(), !binderNeedsIt);
  // The library stays loaded for the program's end to free.
  EXPECT_NE(m.card ? bindings().tq500Module : bindings().kbxModule, nullptr);
  FreeBoundLibraries();
}

TEST_P(BindingFailure, TheDialogShowsTheFamilysMessageAndOpensNothing) {
  const MissingExport& m = GetParam();
  CConfigDlg d;
  // A listing failure leaves the board combo empty, so there is nothing to open.
  if (m.failsIn == FailsIn::Listing) {
    EXPECT_EQ(prompter.transcript(), message());
    EXPECT_EQ(d.boardCombo->count(), 0);
    return;
  }
  ASSERT_EQ(d.boardCombo->count(), 1) << prompter.transcript().toStdString();
  FakeLibrary lib(m.card ? "TQ500.Dll" : "VARNKBX.Dll");
  // Starts the fake library's log empty, so the log checked below holds only what OK does.
  lib.clear();
  d.portChecks[0]->click();
  d.okButton->click();
  EXPECT_EQ(prompter.transcript(), message());
  EXPECT_EQ(prompter.messages.at(0).icon, MsgIcon::Error);
  EXPECT_EQ(lib.log(), "");  // not even an activation
  const ProgramState& s = state();
  EXPECT_EQ(s.boardOpen, 0);
  EXPECT_EQ(s.portEnabled[0], 0);
  // accMask 0 is the reset value, so the port's configuration was never written.
  EXPECT_EQ(uint32_t{s.portConfig[0].accMask}, 0u);  // the reset configuration
  FreeBoundLibraries();
}

// For each family, the cases cover the first, a middle and the last export the binder needs, plus
// the listing's export; each test is named after its export.
INSTANTIATE_TEST_SUITE_P(
    FirstMiddleLast, BindingFailure,
    ::testing::Values(MissingExport{"CAN_TotalBoard", false, FailsIn::Listing},
                      MissingExport{"CAN_ClearSoftBuffer", false, FailsIn::Binding},
                      MissingExport{"CAN_GetSystemFreq", false, FailsIn::Binding},
                      MissingExport{"CAN_GetCardPortNum", false, FailsIn::Listing},
                      MissingExport{"TQ500_TotalBoard", true, FailsIn::Binding},
                      MissingExport{"TQ500_Check186Mode", true, FailsIn::Binding},
                      MissingExport{"TQ500_AdjustDateTime", true, FailsIn::Binding},
                      MissingExport{"TQ500_GetTQ500BoardSwitchNo", true, FailsIn::Listing}),
    [](const auto& info) { return std::string(info.param.exportName); });

}  // namespace
}  // namespace korvane::test
