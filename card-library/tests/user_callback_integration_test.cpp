// User callbacks through tq500drv and its simulated cards, across a close and a new activation of
// the board: each session's callback runs on that session's event thread only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "card-library/tests/child_process.h"
#include "card-library/tests/driver_host_test.h"
#include "card-library/tests/test_support.h"
#include "platform/tests/support/eventually.h"
#include "simulation/card_control.h"
#include "tq500.h"

namespace tq500test {
namespace {

using testsupport::eventually;

constexpr int kRounds = 20;

// What the callbacks of one round saw; read by the child's main thread.
std::atomic<pid_t> firstCallbackThread{0};
std::atomic<int> closeResult{-1};
std::atomic<bool> secondSessionReady{false};
std::mutex secondThreadsMutex;
std::vector<pid_t> secondCallbackThreads;

// The first session's callback closes its own board on its first call, with codes still to
// serve, and returns only once the program has activated the board again with a new callback.
void FirstCallback() {
  if (firstCallbackThread.exchange(gettid()) != 0) return;
  closeResult = TQ500_CloseBoard(0);
  eventually([] { return secondSessionReady.load(); });
}

// The second session's callback takes its code, as a callback does.
void SecondCallback() {
  {
    std::lock_guard<std::mutex> hold(secondThreadsMutex);
    secondCallbackThreads.push_back(gettid());
  }
  uint8_t code = 0;
  TQ500_ReadUserInttType(0, &code);
}

// Calls of the second callback on threads other than the first session's.
size_t SecondCallsOnOtherThreads() {
  std::lock_guard<std::mutex> hold(secondThreadsMutex);
  size_t calls = 0;
  for (pid_t thread : secondCallbackThreads) calls += thread != firstCallbackThread.load();
  return calls;
}

// Two user-interrupt codes, then a command reply, which signals the board event: the event
// thread finds three codes queued and calls the callback three times.
void QueueCodesAndAReply(sim::CardControl& card) {
  ASSERT_TRUE(eventually([&] { return card.mode() == "firmware"; }));  // a close restarts it
  card.emitAnswer(0x42);
  card.emitAnswer(0x43);
  card.emitReply("done");
}

using UserCallbackIntegrationTest = DriverHostTest;

TEST_F(UserCallbackIntegrationTest, AClosedBoardsThreadCallsNoCallbackOfTheNextActivation) {
  ChildProcess child([](ChildProcess&) {
    sim::CardControl card("card0");
    int roundsOnTheOldThread = 0;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      firstCallbackThread = 0;
      closeResult = -1;
      secondSessionReady = false;
      {
        std::lock_guard<std::mutex> hold(secondThreadsMutex);
        secondCallbackThreads.clear();
      }
      ASSERT_EQ(TQ500_ActiveBoard(0), 0);
      ASSERT_EQ(TQ500_InstallUserISR(0, FirstCallback), 0);
      QueueCodesAndAReply(card);
      ASSERT_TRUE(eventually([] { return closeResult.load() >= 0; }));
      EXPECT_EQ(closeResult.load(), 0);

      // The board again, with the second callback, while the first is still inside its thread.
      ASSERT_EQ(TQ500_ActiveBoard(0), 0);
      ASSERT_EQ(TQ500_InstallUserISR(0, SecondCallback), 0);
      secondSessionReady = true;
      ASSERT_TRUE(eventually([] { return CurrentResources().threads == 1; }))
          << "the closed board's thread did not end";

      // The new session's codes go to the new thread.
      QueueCodesAndAReply(card);
      ASSERT_TRUE(eventually([] { return SecondCallsOnOtherThreads() == 3; }));
      EXPECT_EQ(TQ500_CloseBoard(0), 0);

      std::lock_guard<std::mutex> hold(secondThreadsMutex);
      for (pid_t thread : secondCallbackThreads)
        if (thread == firstCallbackThread.load()) {
          ++roundsOnTheOldThread;
          break;
        }
    }
    EXPECT_EQ(roundsOnTheOldThread, 0) << "rounds of " << kRounds
                                       << " in which the closed board's thread called the second callback";
  });
  StartDriver();
  child.start();
  EXPECT_EQ(child.wait(120000), 0);
}

}  // namespace
}  // namespace tq500test
