// Opening a board from the configuration dialog: the library calls in their order, every
// failure message, the clean-up, OK without ports, Cancel, re-opening, and the stops on the way.
#include <QCheckBox>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <QLineEdit>
#include <QTabBar>
#include <QTableWidget>

#include "board_fixture.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/ui/board_opening.h"
#include "bus-utility/ui/korvane_dlg.h"

namespace korvane::test {
namespace {

// The record the fakes log for a port left at the dialog's defaults: code 0, mask all ones, baud
// index 4 and both timing bytes 0. The expected logs below are built from it.
constexpr const char* kDefaultConfig = "{code=00000000,mask=FFFFFFFF,baud=4,bt0=00,bt1=00}";

// Three table entries: the plain boards C400 (entry 0, four ports) and C200 (entry 1, two ports),
// and the card with switch number 3 (entry 2, one port). The fakes stay loaded for the whole test
// so their logs can be read after the program frees its own handles.
class Opening : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    setEnv("FAKE_KBX_MODELS", "C400,C200");
    setEnv("FAKE_TQ500_CARDS", "3:C101");
    kbx_.emplace("VARNKBX.Dll");
    tq500_.emplace("TQ500.Dll");
    // The logs are emptied so that a test's expectations start from what happens after set-up.
    kbx_->clear();
    tq500_->clear();
  }
  void TearDown() override {
    dlg_.reset();  // stops the threads and closes the board while the fakes are loaded
    kbx_.reset();
    tq500_.reset();
    BoardTest::TearDown();
  }

  // Built on first use, so any variable a test sets beforehand is already in place when the main
  // dialog is constructed.
  CKorvaneDlg& dlg() {
    if (!dlg_) dlg_ = std::make_unique<CKorvaneDlg>();
    return *dlg_;
  }

  // Runs Board Configuration with a dialog that chooses `board`, enables `ports` and ends with
  // OK; the fakes' logs are cleared once the dialog is set up, so they hold the opening alone.
  void configure(int board, std::vector<int> ports, bool ok = true,
                 std::function<void(CConfigDlg&)> more = {}) {
    // The script is queued on the prompter and runs when OnBoardConfiguration shows the dialog
    // modally. It captures the arguments by value and `this` for the fakes.
    prompter.modalScripts.push_back(onConfigDialog([=, this](CConfigDlg& d) {
      d.boardCombo->setCurrentIndex(board);
      d.OnBoardChange();
      // click() toggles the check, so listing a port twice leaves it as it was.
      for (int p : ports) d.portChecks[p]->click();
      if (more) more(d);
      kbx_->clear();
      tq500_->clear();
      if (ok) d.okButton->click();
      else d.reject();
      // The logs are read inside the script, right after OK or reject. The expected logs show that
      // the opening has already happened by then.
      kbxOpening = kbx_->log();
      tq500Opening = tq500_->log();
    }));
    dlg().OnBoardConfiguration();
  }

  // A started thread stays joinable until it is joined, so this counts the worker threads still
  // held in the state.
  int runningThreads() const {
    int n = 0;
    for (const std::thread& t : state().workerThreads) n += t.joinable() ? 1 : 0;
    return n;
  }

  std::optional<FakeLibrary> kbx_, tq500_;
  std::string kbxOpening, tq500Opening;
  std::unique_ptr<CKorvaneDlg> dlg_;
};

// Ports 1 and 3 are indices 0 and 2. Each enabled port gets Init, Config and EnableRxIrq in port
// order, with the port numbered from 1 in the calls. The system frequency is then read and the
// interrupt installed once for the board.
TEST_F(Opening, PlainBoardWithPortsOneAndThree) {
  configure(0, {0, 2});
  EXPECT_EQ(kbxOpening, std::string("CAN_ActiveBoard(0)\nCAN_Init(0,1)\nCAN_Config(0,1,") +
                            kDefaultConfig + ")\nCAN_EnableRxIrq(0,1)\nCAN_Init(0,3)\nCAN_Config(0,3," +
                            kDefaultConfig + ")\nCAN_EnableRxIrq(0,3)\nCAN_GetSystemFreq()\n" +
                            "CAN_InstallIrq(0)\n");
  EXPECT_EQ(tq500Opening, "");
  EXPECT_EQ(prompter.transcript(), "Information|Configure OK !\n");
  const ProgramState& s = state();
  EXPECT_EQ(s.boardOpen, 1);
  EXPECT_EQ(s.selectedBoard, 0);
  // For the plain board, the tick rate follows the CAN_GetSystemFreq call. The card's opening
  // makes no such call, yet it ends at 10000.
  EXPECT_EQ(s.ticksPerSecond, 1e9);
  EXPECT_EQ(dlg().windowTitle(), "Korvane -- VARN-KBX400");
  // There is one tab per port of the board (four), not one per enabled port.
  ASSERT_EQ(dlg().tabControl->count(), 4);
  EXPECT_EQ(dlg().tabControl->tabText(3), " Port 4 ");
  EXPECT_EQ(s.currentPort, 0);
  EXPECT_EQ(s.rxRunning[0], 1);
  EXPECT_EQ(s.rxRunning[1], 0);
  EXPECT_EQ(s.rxRunning[2], 1);
  EXPECT_EQ(runningThreads(), 10);  // receive, display and all eight cyclic-send threads
  EXPECT_NE(bindings().kbxModule, nullptr);
  EXPECT_EQ(bindings().tq500Module, nullptr);
}

// Entry 2 is the card: its calls carry its switch number 3 as the board number, and port 1 is its
// only port.
TEST_F(Opening, CardWithItsPort) {
  configure(2, {0});
  EXPECT_EQ(tq500Opening, std::string("TQ500_ActiveBoard(3)\nTQ500_Init(3,1)\nTQ500_Config(3,1,") +
                              kDefaultConfig + ")\n");
  EXPECT_EQ(kbxOpening, "");
  EXPECT_EQ(prompter.transcript(), "Information|Configure OK !\n");
  EXPECT_EQ(state().ticksPerSecond, 10000.0);
  // Two worker threads are joinable for the card, against ten for the plain board.
  EXPECT_EQ(runningThreads(), 2);
  EXPECT_EQ(dlg().windowTitle(), "Korvane -- VARN-TQ500");
}

// Fields are hex bytes, lowest first. ACC 0 "12" and ACC 3 "ab" give code AB000012. ACM 1 "0"
// clears the second byte of the all-ones mask, giving FFFF00FF. Baud index 0 opens the timing
// fields, and "3" is written as 03.
TEST_F(Opening, ConfigurationTypedIntoTheDialogReachesTheBoard) {
  configure(1, {1}, true, [](CConfigDlg& d) {
    d.portTabs->setCurrentIndex(1);
    d.fieldEdits[CConfigDlg::kAcc0 + 0]->setText("12");
    d.fieldEdits[CConfigDlg::kAcc0 + 3]->setText("ab");
    d.fieldEdits[CConfigDlg::kAcm0 + 1]->setText("0");
    d.baudCombo->setCurrentIndex(0);
    d.OnBaudChange();
    d.fieldEdits[CConfigDlg::kBt0]->setText("3");
    d.fieldEdits[CConfigDlg::kBt1]->setText("1C");
    d.portTabs->setCurrentIndex(0);  // storing the fields of port 2
  });
  EXPECT_EQ(kbxOpening,
            "CAN_ActiveBoard(1)\nCAN_Init(1,2)\n"
            "CAN_Config(1,2,{code=AB000012,mask=FFFF00FF,baud=0,bt0=03,bt1=1C})\n"
            "CAN_EnableRxIrq(1,2)\nCAN_GetSystemFreq()\nCAN_InstallIrq(1)\n");
}

// One failing step of an opening: the board entry, the fake's variable that forces a result code,
// and the message that code must produce.
struct FailureCase {
  const char* name;
  int board;
  const char* variable;
  const char* value;
  const char* message;
  std::string calls;  // of the failing library, from the opening on
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class OpeningFailure : public Opening, public ::testing::WithParamInterface<FailureCase> {};

// Whichever step fails, the outcome is the same: one warning, no open board, every port disabled
// and reset, no thread left and no tab.
TEST_P(OpeningFailure, ShowsItsMessageClosesTheBoardAndResetsTheConfiguration) {
  const FailureCase& c = GetParam();
  setEnv(c.variable, c.value);
  configure(c.board, {0, 2});
  EXPECT_EQ(prompter.transcript(), QString("Warnning|") + c.message + "\n");
  EXPECT_EQ(prompter.messages.at(0).icon, MsgIcon::Warning);
  // Only the failing library's log is compared; board 2 selects the card's log.
  EXPECT_EQ(c.board == 2 ? tq500Opening : kbxOpening, c.calls);
  const ProgramState& s = state();
  EXPECT_EQ(s.boardOpen, 0);
  for (int p = 0; p < kMaxPorts; ++p) {
    EXPECT_EQ(s.portEnabled[p], 0);
    // The mask is reset to 0, not to the dialog's FFFFFFFF. The reopening tests depend on this
    // difference when Cancel asks.
    EXPECT_EQ(uint32_t{s.portConfig[p].accMask}, 0u);
    EXPECT_EQ(s.portConfig[p].baudIndex, 4);
  }
  EXPECT_EQ(runningThreads(), 0);
  EXPECT_EQ(dlg().windowTitle(), "Korvane -- No board is used");
  EXPECT_EQ(dlg().tabControl->count(), 0);
}

// Pieces of the plain board's expected logs. kAct is the activation, kPort1 and kPort3 are the
// full set-up of ports 1 and 3, and kClose is the close that follows any failure after a
// successful activation.
const std::string kAct = "CAN_ActiveBoard(0)\n";
const std::string kPort1 =
    std::string("CAN_Init(0,1)\nCAN_Config(0,1,") + kDefaultConfig + ")\nCAN_EnableRxIrq(0,1)\n";
const std::string kPort3 =
    std::string("CAN_Init(0,3)\nCAN_Config(0,3,") + kDefaultConfig + ")\nCAN_EnableRxIrq(0,3)\n";
const std::string kClose = "CAN_CloseBoard(0)\n";
const std::string kCardConfig = std::string("TQ500_Config(3,1,") + kDefaultConfig + ")\n";

// Each case makes one call fail and the log stops there. For example, PlainConfig runs activation,
// then Init and Config of port 1, then the close; port 3 is never touched. EnableRxIrq and
// InstallIrq failures reuse the configuration error text.
INSTANTIATE_TEST_SUITE_P(
    EveryStep, OpeningFailure,
    ::testing::Values(
        // A failed activation leaves the board unopened: nothing to close.
        FailureCase{"PlainActivate", 0, "FAKE_RESULT_CAN_ActiveBoard", "2",
                    "Active board error, error code = 2", kAct},
        FailureCase{"PlainInit", 0, "FAKE_RESULT_CAN_Init", "7",
                    "CAN port initialize error, error code = 7", kAct + "CAN_Init(0,1)\n" + kClose},
        FailureCase{"PlainConfig", 0, "FAKE_RESULT_CAN_Config", "9",
                    "CAN configuration error, error code = 9",
                    kAct + "CAN_Init(0,1)\nCAN_Config(0,1," + kDefaultConfig + ")\n" + kClose},
        FailureCase{"PlainEnableRxIrq", 0, "FAKE_RESULT_CAN_EnableRxIrq", "4",
                    "CAN configuration error, error code = 4",
                    kAct + "CAN_Init(0,1)\nCAN_Config(0,1," + kDefaultConfig +
                        ")\nCAN_EnableRxIrq(0,1)\n" + kClose},
        FailureCase{"PlainInstallIrq", 0, "FAKE_RESULT_CAN_InstallIrq", "5",
                    "CAN configuration error, error code = 5",
                    kAct + kPort1 + kPort3 + "CAN_GetSystemFreq()\nCAN_InstallIrq(0)\n" + kClose},
        FailureCase{"CardActivate", 2, "FAKE_RESULT_TQ500_ActiveBoard", "17",
                    "Active board error, error code = 17", "TQ500_ActiveBoard(3)\n"},
        FailureCase{"CardInit", 2, "FAKE_RESULT_TQ500_Init", "3",
                    "CAN port initialize error, error code = 3",
                    "TQ500_ActiveBoard(3)\nTQ500_Init(3,1)\nTQ500_CloseBoard(3)\n"},
        FailureCase{"CardConfig", 2, "FAKE_RESULT_TQ500_Config", "65535",
                    "CAN configuration error, error code = 65535",
                    "TQ500_ActiveBoard(3)\nTQ500_Init(3,1)\n" + kCardConfig +
                        "TQ500_CloseBoard(3)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace korvane::test
