// A command right after a user command, through tq500drv and its simulated cards of both bridge
// kinds. The user command waits for no answer, and the card posts its debug text within that
// very write; the interrupt it raises is the user command's own. The next call's answer must not
// be held up behind it, whichever call it is, and the card must answer as before afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>
#include <string>

#include "card-library/tests/child_process.h"
#include "card-library/tests/driver_host_test.h"
#include "tq500.h"

namespace tq500test {
namespace {

constexpr int kRounds = 20;

struct FollowUp {
  const char* name;
  std::function<uint16_t(uint8_t board)> call;
};

uint16_t SendStatusCommand(uint8_t board) {
  static const std::string command = "status";
  return TQ500_SendCmd(board, 1, reinterpret_cast<const uint8_t*>(command.data()), uint16_t(command.size()));
}

const FollowUp kFollowUps[] = {
    {"SendMsg",
     [](uint8_t board) {
       CanPacket frame{};
       frame.id = 0x123;
       frame.dlc = 2;
       return TQ500_SendMsg(board, 1, &frame);
     }},
    {"Check186Mode",
     [](uint8_t board) {
       uint8_t mode = 0;
       return TQ500_Check186Mode(board, &mode);
     }},
    {"AddCyclicTxMsg",
     [](uint8_t board) {
       const uint8_t data[2] = {1, 2};
       uint8_t number = 0;
       uint16_t r = TQ500_AddCyclicTxMsg(board, 1, 0, 0x100, 0, 2, data, 1000, 1, &number);
       if (r == 0) r = TQ500_DeleteCyclicTxMsg(board, 1, number);  // the table holds 16
       return r;
     }},
    {"SendCmdAgain", SendStatusCommand},
};

struct SequenceCase {
  uint8_t board;  // 0: 9030 bridge, 1: strided
  const FollowUp* followUp;
};

std::string CaseName(const SequenceCase& c) {
  return std::string(c.board == 0 ? "Direct9030_" : "Strided_") + c.followUp->name;
}
void PrintTo(const SequenceCase& c, std::ostream* os) { *os << CaseName(c); }

class UserCommandSequenceTest : public DriverHostTest, public testing::WithParamInterface<SequenceCase> {};

TEST_P(UserCommandSequenceTest, TheNextCallIsAnsweredAndTheCardStaysWell) {
  const SequenceCase c = GetParam();
  ChildProcess child([c](ChildProcess&) {
    ASSERT_EQ(TQ500_ActiveBoard(c.board), 0);
    ASSERT_EQ(TQ500_Init(c.board, 1), 0);
    PortConfig config{0, 0xFFFFFFFF, 4, 0, 0};
    ASSERT_EQ(TQ500_Config(c.board, 1, &config), 0);
    int failed = 0;
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(SendStatusCommand(c.board), 0) << "round " << round;
      const uint16_t r = c.followUp->call(c.board);
      if (r != 0) ++failed;
      EXPECT_EQ(r, 0) << c.followUp->name << ", round " << round;
    }
    EXPECT_EQ(failed, 0);
    uint8_t mode = 0;
    EXPECT_EQ(TQ500_Check186Mode(c.board, &mode), 0);  // not broken for what follows
    EXPECT_EQ(TQ500_CloseBoard(c.board), 0);
  });
  StartDriver();
  child.start();
  EXPECT_EQ(child.wait(60000), 0);
}

std::vector<SequenceCase> AllCases() {
  std::vector<SequenceCase> cases;
  for (uint8_t board : {0, 1})
    for (const FollowUp& f : kFollowUps) cases.push_back({board, &f});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BothBridges, UserCommandSequenceTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<SequenceCase>& info) { return CaseName(info.param); });

}  // namespace
}  // namespace tq500test
