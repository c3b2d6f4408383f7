// Cyclic sending on the simulated plain boards, watched on the virtual bus by `canbus dump`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clocks.h"
#include "platform/tests/support/runtime_dir.h"
#include "platform/tests/support/spawned_process.h"
#include "send_fixture.h"
#include "support/fake_library.h"

namespace korvane {
namespace {

const bool kRealChosen = [] {
  setenv("TQ500_LIBRARY_PATH", test::realLibraryDir().c_str(), 1);
  setenv("TQ500_VARNKBX_BOARDS", "C200 can0 can0", 1);
  return true;
}();

// Time stamps, in seconds, of the dumped frames whose line holds `frame` ("100#01").
std::vector<double> stampsOf(const std::string& dump, const std::string& frame) {
  std::vector<double> stamps;
  std::istringstream in(dump);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 3 || line[0] != '(' || line.find(" " + frame) == std::string::npos) continue;
    stamps.push_back(std::strtod(line.c_str() + 1, nullptr));
  }
  return stamps;
}

class CyclicBus : public test::SendDialogTest {
 protected:
  void SetUp() override {
    test::SendDialogTest::SetUp();
    openBoard("VARN-KBX200", 0);
  }
  void TearDown() override {
    bindings().CloseBoard(0);
    test::SendDialogTest::TearDown();
  }

  std::string dump() const {
    std::ifstream in(dumpFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Starts `canbus dump` and waits until it hears port 1 of the board.
  void startDump() {
    dump_.emplace(std::vector<std::string>{KORVANE_BIN_DIR "/canbus", "dump", "can0"},
                  testsupport::SpawnOutput{dumpFile_});
    ASSERT_TRUE(dump_->started());
    CanPacket probe{};
    probe.id = 0x7E0;
    ASSERT_TRUE(test::pumpUntil([&] {
      bindings().SendMsg(0, 1, &probe);
      platform::sleepMs(20);
      return dump().find("7E0#") != std::string::npos;
    }));
  }

  testsupport::RuntimeDir runtime_;
  std::string dumpFile_ = (runtime_.path() / "dump.txt").string();
  std::optional<testsupport::SpawnedProcess> dump_;
};

TEST_F(CyclicBus, A100msRowSendsAboutTenFramesASecond) {
  startDump();
  showPort(1);  // port 2's thread sleeps between passes, as seven of the eight do
  add({0, "100", 0, 1, {"1"}, "100"});
  select(0);
  dlg_->OnSend();
  {
    test::CyclicThreads threads({0, 1}, dlg_->cyclicErrorSink());
    ASSERT_TRUE(test::pumpUntil([&] { return stampsOf(dump(), "100#01").size() >= 13; },
                                std::chrono::seconds(60)));
  }
  const std::vector<double> stamps = stampsOf(dump(), "100#01");
  int inFirstSecond = 0;
  for (double t : stamps)
    if (t < stamps.front() + 1.0) ++inFirstSecond;
  // Loose on purpose: a loaded machine stretches the passes.
  EXPECT_GE(inFirstSecond, 5);
  EXPECT_LE(inFirstSecond, 15);
  EXPECT_TRUE(prompter_.messages.empty());
}

TEST_F(CyclicBus, ASendErrorStopsAllFiveSlotsOfThePortAndShowsTheMessageOnce) {
  startDump();
  for (int i = 0; i < 5; ++i) add({0, QString::number(0x300 + i, 16), 0, 0, {}, "5"});
  for (int i = 0; i < 5; ++i) {
    select(i);
    dlg_->OnSend();
  }
  {
    test::CyclicThreads threads({0, 1}, dlg_->cyclicErrorSink());
    ASSERT_TRUE(test::pumpUntil([&] {
      const std::string d = dump();
      for (int i = 0; i < 5; ++i)
        if (d.find(" 30" + std::to_string(i) + "#") == std::string::npos) return false;
      return true;
    }));
    // The board goes away under the thread: its next send fails.
    bindings().CloseBoard(0);
    ASSERT_TRUE(test::pumpUntil([&] { return !prompter_.messages.empty(); }));
    for (int i = 0; i < 20; ++i) {
      QCoreApplication::processEvents();
      platform::sleepMs(5);
    }
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(prompter_.transcript(),
            QStringLiteral("Warnning|CAN send message error, error Code = 2\n"));
  ProgramState& s = state();
  EXPECT_EQ(s.cyclicCount[0], 0);
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(s.cyclicSlots[0][row].active, 0);
    EXPECT_EQ(s.rowRunning[0][row], 0);
    EXPECT_EQ(cell(row, 14), QString());
  }
}

}  // namespace
}  // namespace korvane
