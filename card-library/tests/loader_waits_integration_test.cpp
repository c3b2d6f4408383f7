// Firmware starts and loader steps through tq500drv and its simulated cards, on cards whose answer
// comes in a slot other than the one the step judges first: the answer ends the step's wait of
// 3000 ms at once, so the call returns long before that wait would have run out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "card-library/tests/child_process.h"
#include "card-library/tests/driver_host_test.h"
#include "tq500.h"

namespace tq500test {
namespace {

// Well below the card's wait of 3000 ms, which a call that was not ended by its answer takes at
// least; the calls here take some 100 ms.
constexpr long kWellWithinTheWaitMs = 2000;

// The loader opened and the stored firmware erased: the card stays in its loader.
void EraseTheFirmware(uint8_t board) {
  ASSERT_EQ(TQ500_Load_Init(board), 0);
  ASSERT_EQ(TQ500_Load_IntoDownloadMode(board), 0);
  ASSERT_EQ(TQ500_Load_DeleteFirmware(board), 0);
}

// The loader opened, then the firmware started again by a port initialisation: the library still
// takes the loader as open, the card runs its firmware.
void LeaveTheLoaderByAPortStart(uint8_t board) {
  ASSERT_EQ(TQ500_Load_Init(board), 0);
  ASSERT_EQ(TQ500_Init(board, 1), 0);
  uint8_t mode = 0;
  ASSERT_EQ(TQ500_Check186Mode(board, &mode), 0);
  ASSERT_EQ(mode, 1);
}

struct WaitCase {
  const char* name;
  void (*arrange)(uint8_t board);
  uint16_t (*call)(uint8_t board);
  uint16_t expected;
};

const WaitCase kCases[] = {
    // The card answers E1 in the loader slot: no firmware.
    {"RunProgramWithTheFirmwareErased", EraseTheFirmware, TQ500_Load_RunProgram, 30},
    {"InitInTheLoaderWithoutFirmware", EraseTheFirmware, [](uint8_t b) { return TQ500_Init(b, 1); }, 23},
    // The firmware refuses the loader command with E2 in the loader slot.
    {"LoaderResetWhileTheFirmwareRuns", LeaveTheLoaderByAPortStart, TQ500_Load_Reset, 7},
};

struct BoardCase {
  uint8_t board;  // 0: 9030 bridge, 1: strided
  const WaitCase* c;
};
std::string CaseName(const BoardCase& b) { return std::string(b.board == 0 ? "Direct9030_" : "Strided_") + b.c->name; }
void PrintTo(const BoardCase& b, std::ostream* os) { *os << CaseName(b); }

class LoaderWaitsTest : public DriverHostTest, public testing::WithParamInterface<BoardCase> {};

TEST_P(LoaderWaitsTest, TheCardsAnswerEndsTheWait) {
  const BoardCase b = GetParam();
  ChildProcess child([b](ChildProcess&) {
    ASSERT_EQ(TQ500_ActiveBoard(b.board), 0);
    b.c->arrange(b.board);
    if (testing::Test::HasFatalFailure()) return;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(b.c->call(b.board), b.c->expected);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), kWellWithinTheWaitMs);
  });
  StartDriver();
  child.start();
  EXPECT_EQ(child.wait(60000), 0);
}

std::vector<BoardCase> AllCases() {
  std::vector<BoardCase> cases;
  for (uint8_t board : {0, 1})
    for (const WaitCase& c : kCases) cases.push_back({board, &c});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BothBridges, LoaderWaitsTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<BoardCase>& info) { return CaseName(info.param); });

}  // namespace
}  // namespace tq500test
