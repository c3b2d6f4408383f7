// One case against a fake card: a child process activates the card and runs the body with a fresh
// library state; the parent scripts the card before run() and reads what arrived afterwards.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "card-library/tests/card_script.h"
#include "card-library/tests/child_process.h"
#include "card-library/tests/fake_device_server.h"
#include "tq500.h"

namespace tq500test {

class CardCase {
 public:
  explicit CardCase(std::function<void()> body,
                    const BoardInfoReply& info = MakeBoardInfo(TQ500_KIND_TQ500, 0))
      : child_([body = std::move(body), boardNo = static_cast<uint8_t>(info.switchNo)](ChildProcess&) {
          ASSERT_EQ(TQ500_ActiveBoard(boardNo), 0);
          body();
        }),
        card_(0, info) {
    AnswerActivation(card_);
  }

  FakeDeviceServer& card() { return card_; }

  // Runs the body to its end: its expectations held, and every request kept the contract and used
  // up the expectations given.
  void run() {
    child_.start();
    EXPECT_EQ(child_.wait(), 0) << "the child's expectations failed";
    EXPECT_TRUE(card_.problems().empty()) << ::testing::PrintToString(card_.problems());
    EXPECT_EQ(card_.unusedExpectations(), 0u);
  }

  // The requests of one code, in order.
  std::vector<ReceivedRequest> requests(uint32_t code) const { return card_.received(code); }

 private:
  ChildProcess child_;  // first: forked before the server starts its thread
  FakeDeviceServer card_;
};

}  // namespace tq500test
