// Save Reception List: file names, fields, which ports get a file and the failure that stops it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "bus-utility/core/program_state.h"
#include "bus-utility/core/reception_list.h"
#include "bus-utility/ui/flex_grid.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "platform/tests/support/fifo_guard.h"
#include "platform/tests/support/runtime_dir.h"
#include "support/scripted_prompter.h"

namespace korvane {
namespace {

// Each case follows receptionFileName. The last four characters of the chosen name are cut,
// whatever they are, and "_Port" is appended with the one-based port in two digits, then ".csv".
// For example, "trace.csv" with port 0 becomes "trace" plus "_Port01.csv". A name of four
// characters or fewer leaves only the suffix, so "abc" with port 7 gives "_Port08.csv".
TEST(ReceptionList, FileNames) {
  const std::string longDir = "/tmp/" + std::string(300, 'd');
  struct Case {
    std::string chosen;
    int port;
    std::string name;
  } cases[] = {
      {"trace.csv", 0, "trace_Port01.csv"},
      {"/data/run.csv", 6, "/data/run_Port07.csv"},
      {"/data/run.txt", 1, "/data/run_Port02.csv"},  // any four characters go
      {"abc", 7, "_Port08.csv"},
      {longDir + "/trace.csv", 2, longDir + "/trace_Port03.csv"},  // no length limit
      {"/data/r\xC3\xBC\xC3\xBC\xC3\xBC\xC3\xBC", 0, "/data/r_Port01.csv"},  // characters, not bytes
  };
  // The chosen name is streamed on failure so the failing case can be told apart.
  for (const Case& c : cases) EXPECT_EQ(receptionFileName(c.chosen, c.port), c.name) << c.chosen;
}

// receptionLine joins kReceptionFields cells with commas and ends the line with CR LF. Empty cells
// before the last are written as "0", and an empty last cell stays empty, as the all-empty line
// shows. A cell holding a comma is written as it stands: "1" then "," then the separator gives
// "1,,,".
TEST(ReceptionList, Lines) {
  std::array<std::string, kReceptionFields> remote{"11-bit ID", "123", "N", "0"};
  remote[12] = "1.234500";
  EXPECT_EQ(receptionLine(remote), "11-bit ID,123,N,0,0,0,0,0,0,0,0,0,1.234500\r\n");
  EXPECT_EQ(receptionLine({}), "0,0,0,0,0,0,0,0,0,0,0,0,\r\n");
  std::array<std::string, kReceptionFields> comma{"29-bit ID", "1ABCDEF", "N", "1", ","};
  comma[12] = "0.5";
  EXPECT_EQ(receptionLine(comma), "29-bit ID,1ABCDEF,N,1,,,0,0,0,0,0,0,0,0.5\r\n");
}

// Each test starts from a reset program state, a new main dialog and an empty runtime directory.
// base_ is the name the scripted prompter hands back from the save dialog, and each port's file
// name is derived from it by receptionFileName.
class SaveReceptionList : public ::testing::Test {
 protected:
  void SetUp() override {
    resetToProgramStart(state());
    main_ = std::make_unique<CKorvaneDlg>();
    base_ = (dir_.path() / "trace.csv").string();
  }
  // Rows 1..n of a port's grid: an 11-bit frame with n data bytes, time stamp n seconds.
  void fillGrid(int port, int rows) {
    FlexGrid* grid = main_->grids[port];
    // Row 0 is the header, so n data rows need n + 1 rows. A grid that is already larger keeps its
    // extra rows.
    if (grid->Rows() < rows + 1) grid->SetRows(rows + 1);
    for (int r = 1; r <= rows; ++r) {
      const char* cells[13] = {"11-bit ID", "7FF", "N", "2", "0A", "41", "", "", "", "", "", "", "0.000100"};
      // The thirteen texts go to columns 1 to 13; column 0 is not written.
      for (int c = 0; c < 13; ++c) grid->SetTextMatrix(r, c + 1, cells[c]);
    }
  }
  // The queued name answers the save dialog. Calling OnSaveReceptionList without queuing one is
  // the cancelled case used in CancelledOrNothingEnabled.
  void run() {
    prompter_.saveNames.push_back(QString::fromStdString(base_));
    main_->OnSaveReceptionList();
  }
  std::string fileOf(int port) const { return receptionFileName(base_, port); }
  // The file is read in binary mode so its CR LF line ends are compared byte for byte.
  static std::string contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  testsupport::RuntimeDir dir_;
  test::ScriptedPrompter prompter_;
  std::unique_ptr<CKorvaneDlg> main_;
  std::string base_;
};

// This is the line one fillGrid row gives: the six empty data cells become "0", and the time keeps
// its text.
const std::string kLine = "11-bit ID,7FF,N,2,0A,41,0,0,0,0,0,0,0.000100\r\n";

// A file is written only for a port that is enabled and has a nonzero rxRowCount. Port 1 is
// enabled with a count of 0, and port 3 is disabled with four filled rows; neither gets a file.
// The count, not the grid, decides how many lines are written.
TEST_F(SaveReceptionList, OnlyEnabledPortsWithRows) {
  ProgramState& s = state();
  s.portEnabled = {1, 1, 1, 0, 0, 0, 0, 0};
  fillGrid(0, 2);
  fillGrid(2, 1);
  fillGrid(3, 4);  // disabled, with old rows
  s.rxRowCount[0] = 2;
  s.rxRowCount[1] = 0;
  s.rxRowCount[2] = 2;  // counted, but its second row has not reached the grid yet
  s.rxRowCount[3] = 4;
  run();
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_EQ(contents(fileOf(0)), kLine + kLine);
  // Port 2's second grid row was never filled, so its thirteen empty cells give twelve zeros and
  // an empty time field.
  EXPECT_EQ(contents(fileOf(2)), kLine + "0,0,0,0,0,0,0,0,0,0,0,0,\r\n");
  for (int p : {1, 3, 4, 5, 6, 7}) EXPECT_FALSE(std::filesystem::exists(fileOf(p))) << p;
}

// Port index 6 checks the two-digit, one-based suffix "_Port07" beyond the first ports.
TEST_F(SaveReceptionList, SeventhPortOfAnEightPortBoard) {
  state().portEnabled[6] = 1;
  fillGrid(6, 1);
  state().rxRowCount[6] = 1;
  run();
  EXPECT_EQ(contents((dir_.path() / "trace_Port07.csv").string()), kLine);
}

// The directory makes port 1's file impossible to open. The save shows one warning and stops
// there, so port 0's file is already complete and port 2's file is never created.
TEST_F(SaveReceptionList, FailureStopsAtThePortWhoseFileCannotBeMade) {
  ProgramState& s = state();
  for (int p = 0; p < 3; ++p) {
    s.portEnabled[p] = 1;
    fillGrid(p, 1);
    s.rxRowCount[p] = 1;
  }
  std::filesystem::create_directory(fileOf(1));  // a directory where port 2's file would go
  run();
  EXPECT_EQ(prompter_.transcript(), "Warnning|Save database file failure\n");
  EXPECT_EQ(prompter_.messages.front().icon, MsgIcon::Warning);
  EXPECT_EQ(contents(fileOf(0)), kLine);
  EXPECT_FALSE(std::filesystem::exists(fileOf(2)));
}

// More rows than a FIFO holds: writing them into one would wait for a reader.
TEST_F(SaveReceptionList, AFifoIsRefusedAtOnce) {
  state().portEnabled[0] = 1;
  fillGrid(0, 2000);
  state().rxRowCount[0] = 2000;
  testsupport::FifoGuard guard(fileOf(0));
  ASSERT_TRUE(guard.made());
  run();
  // The step returns on its own even though no reader ever opens the FIFO, and the failure is then
  // reported like any other unopenable file.
  EXPECT_TRUE(guard.stepReturnedByItself());
  EXPECT_EQ(prompter_.transcript(), "Warnning|Save database file failure\n");
}

// Both calls show the file dialog, which gives two captions. The first returns unanswered; the
// second is answered, but no port is enabled, so no message appears and no file is made.
TEST_F(SaveReceptionList, CancelledOrNothingEnabled) {
  state().rxRowCount[0] = 1;
  fillGrid(0, 1);
  main_->OnSaveReceptionList();  // cancelled
  run();                         // no port enabled
  EXPECT_EQ(prompter_.fileCaptions.size(), 2u);
  EXPECT_TRUE(prompter_.messages.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

}  // namespace
}  // namespace korvane
