// The standard order of checks shared by the exports that act on a board.
#include <gtest/gtest.h>

#include <vector>

#include "card-library/library_state.h"
#include "card-library/tests/card_script.h"
#include "card-library/tests/child_process.h"
#include "card-library/tests/fake_device_server.h"
#include "card-library/tests/test_support.h"
#include "tq500.h"

namespace tq500test {
namespace {

using tq500lib::BoardSlot;
using tq500lib::CheckBoard;
using tq500lib::CheckBoardPort;

class BoardChecksTest : public RuntimeDirTest {};

struct CheckCase {
  int boardNo;
  int port;  // -1: the check without a port
  uint16_t result;
};

uint16_t Check(const CheckCase& c, BoardSlot** slot) {
  return c.port < 0 ? CheckBoard(static_cast<uint8_t>(c.boardNo), slot)
                    : CheckBoardPort(static_cast<uint8_t>(c.boardNo), static_cast<uint8_t>(c.port), slot);
}

// Board 2 has one port and is active; board 7 has two ports and is not active; 0 is empty.
TEST_F(BoardChecksTest, FirstFailingStepGivesTheResult) {
  ChildProcess child([](ChildProcess&) {
    BoardSlot* slot = nullptr;
    // Not initialised comes first, whatever the other arguments.
    for (CheckCase c : std::vector<CheckCase>{{2, 1, 1}, {200, 0, 1}, {0, -1, 1}, {16, -1, 1}})
      EXPECT_EQ(Check(c, &slot), c.result) << c.boardNo << "/" << c.port;

    ASSERT_EQ(TQ500_ActiveBoard(2), 0);
    std::vector<CheckCase> cases = {
        {0, -1, 3}, {0, 1, 3},  // empty entry
        {7, -1, 2}, {7, 0, 2}, {7, 3, 2},  // not active comes before the port
        {2, 0, 4},  {2, 2, 4}, {2, 255, 4},  // port 0 and ports beyond the count
        {2, 1, 0},  {2, -1, 0},
    };
    for (int boardNo = 16; boardNo <= 255; ++boardNo) {
      cases.push_back({boardNo, -1, 3});
      cases.push_back({boardNo, 0, 3});
    }
    for (const CheckCase& c : cases) {
      slot = nullptr;
      EXPECT_EQ(Check(c, &slot), c.result) << c.boardNo << "/" << c.port;
      if (c.result == 0)
        EXPECT_EQ(slot, &tq500lib::state().boardSlots[c.boardNo]);
      else
        EXPECT_EQ(slot, nullptr);
    }
    ASSERT_EQ(TQ500_ActiveBoard(7), 0);
    EXPECT_EQ(Check({7, 2, 0}, &slot), 0);
    EXPECT_EQ(Check({7, 3, 0}, &slot), 4);
    EXPECT_EQ(TQ500_CloseBoard(7), 0);
    EXPECT_EQ(Check({7, 1, 0}, &slot), 2);
    EXPECT_EQ(TQ500_CloseBoard(2), 0);
  });
  FakeDeviceServer one(0, MakeBoardInfo(TQ500_KIND_TQ500, 2, 1));
  FakeDeviceServer two(1, MakeBoardInfo(TQ500_KIND_HRB500, 7, 2));
  AnswerActivation(one);
  AnswerActivation(two);
  child.start();
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace tq500test
