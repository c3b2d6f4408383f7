// A command right after a user command, through tq500drv and its simulated cards of both bridge
// kinds. The user command waits for no answer, and the card posts its debug text within that
// very write; the interrupt it raises is the user command's own. The next call's answer must not
// be held up behind it, whichever call it is, and the card must answer as before afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "card-library/tests/child_process.h"
#include "card-library/tests/driver_host_test.h"
#include "card-library/tests/follow_up_calls.h"
#include "tq500.h"

namespace tq500test {
namespace {

constexpr int kRounds = 20;

struct SequenceCase {
  uint8_t board;  // 0: 9030 bridge, 1: strided
  const FollowUpCall* followUp;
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
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_EQ(SendStatusCommand(c.board), 0) << "round " << round;
      EXPECT_EQ(c.followUp->call(c.board), 0) << c.followUp->name << ", round " << round;
    }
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
    for (const FollowUpCall& f : kFollowUpCalls) cases.push_back({board, &f});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(BothBridges, UserCommandSequenceTest, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<SequenceCase>& info) { return CaseName(info.param); });

}  // namespace
}  // namespace tq500test
