// The library against the driver host tq500drv with its default simulated cards: board 0 and 1
// TQ500, 2 WZL500, 3 HRB500.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "card-library/tests/child_process.h"
#include "card-library/tests/driver_host_test.h"
#include "card-library/tests/fake_device_server.h"
#include "card-library/tests/test_support.h"
#include "platform/device_interface.h"
#include "platform/tests/support/eventually.h"
#include "tq500.h"

namespace tq500test {
namespace {

class DriverIntegrationTest : public DriverHostTest {
 protected:
  void TearDown() override {
    if (std::optional<int> status = StopDriver()) {
      EXPECT_EQ(*status, 0) << "tq500drv ended with " << *status;
    }
    DriverHostTest::TearDown();
  }
};

TEST_F(DriverIntegrationTest, DefaultCardsAreDiscovered) {
  ChildProcess child([](ChildProcess&) {
    EXPECT_EQ(TQ500_TotalBoard(), 4);
    EXPECT_EQ(TQ500_TotalTQ500Board(), 2);
    EXPECT_EQ(TQ500_TotalWZL500Board(), 1);
    EXPECT_EQ(TQ500_TotalHRB500Board(), 1);
    uint8_t sw = 0xEE;
    EXPECT_EQ(TQ500_GetTQ500BoardSwitchNo(0, &sw), 0);
    EXPECT_EQ(sw, 0);
    EXPECT_EQ(TQ500_GetTQ500BoardSwitchNo(1, &sw), 0);
    EXPECT_EQ(sw, 1);
    EXPECT_EQ(TQ500_GetWZL500BoardSwitchNo(0, &sw), 0);
    EXPECT_EQ(sw, 2);
    EXPECT_EQ(TQ500_GetHRB500BoardSwitchNo(0, &sw), 0);
    EXPECT_EQ(sw, 3);
    const uint16_t kinds[4] = {TQ500_KIND_TQ500, TQ500_KIND_TQ500, TQ500_KIND_WZL500, TQ500_KIND_HRB500};
    for (uint8_t boardNo = 0; boardNo < 4; ++boardNo) {
      uint8_t ports = 0;
      EXPECT_EQ(TQ500_GetCardPortNum(boardNo, &ports), 0);
      EXPECT_EQ(ports, 1);
      uint32_t vendor, device, subVendor, subDevice, subAux, irq;
      EXPECT_EQ(TQ500_GetBoardInf(boardNo, &vendor, &device, &subVendor, &subDevice, &subAux, &irq), 0);
      EXPECT_EQ(subDevice & TQ500_KIND_MASK, kinds[boardNo]) << int(boardNo);
      EXPECT_EQ(subAux, 0u);
      EXPECT_EQ(TQ500_BoardIsActive(boardNo), 0);
    }
    EXPECT_EQ(TQ500_GetCardPortNum(4, &sw), 3);
  });
  StartDriver();
  child.start();
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(DriverIntegrationTest, ActivateAndClose) {
  ChildProcess child([](ChildProcess&) {
    const ProcessResources before = CurrentResources();
    for (uint8_t boardNo = 0; boardNo < 4; ++boardNo) {
      EXPECT_EQ(TQ500_ActiveBoard(boardNo), 0);
      EXPECT_EQ(TQ500_BoardIsActive(boardNo), 1);
    }
    EXPECT_EQ(CurrentResources().threads, 4);
    for (uint8_t boardNo = 0; boardNo < 4; ++boardNo) EXPECT_EQ(TQ500_CloseBoard(boardNo), 0);
    for (uint8_t boardNo = 0; boardNo < 4; ++boardNo) EXPECT_EQ(TQ500_BoardIsActive(boardNo), 0);
    EXPECT_EQ(CurrentResources(), before) << Describe(CurrentResources()) << " vs " << Describe(before);
    EXPECT_EQ(TQ500_ActiveBoard(1), 0);  // and again
    EXPECT_EQ(TQ500_CloseBoard(1), 0);
  });
  StartDriver();
  child.start();
  EXPECT_EQ(child.wait(), 0);
}

// One process at a time holds a board: another is refused with 2 and keeps nothing open, until
// the holder closes it.
TEST_F(DriverIntegrationTest, SecondProcessIsRefused) {
  ChildProcess holder([](ChildProcess& ch) {
    ASSERT_EQ(TQ500_ActiveBoard(1), 0);
    ch.send("active");
    ch.waitFor("close");
    EXPECT_EQ(TQ500_CloseBoard(1), 0);
    ch.send("closed");
  });
  ChildProcess other([](ChildProcess& ch) {
    EXPECT_EQ(TQ500_TotalBoard(), 4);
    const ProcessResources before = CurrentResources();
    EXPECT_EQ(TQ500_BoardIsActive(1), 1);
    EXPECT_EQ(TQ500_ActiveBoard(1), 2);
    EXPECT_EQ(CurrentResources(), before) << Describe(CurrentResources()) << " vs " << Describe(before);
    EXPECT_EQ(TQ500_CloseBoard(1), 0);  // not active here: nothing to close
    EXPECT_EQ(TQ500_ActiveBoard(0), 0);  // the other boards are free
    ch.send("refused");
    ch.waitFor("try again");
    EXPECT_EQ(TQ500_BoardIsActive(1), 0);
    EXPECT_EQ(TQ500_ActiveBoard(1), 0);
    EXPECT_EQ(TQ500_CloseBoard(1), 0);
    EXPECT_EQ(TQ500_CloseBoard(0), 0);
  });
  StartDriver();
  holder.start();
  ASSERT_EQ(holder.receive(), "active");
  other.start();
  ASSERT_EQ(other.receive(), "refused");
  holder.send("close");
  ASSERT_EQ(holder.receive(), "closed");
  EXPECT_EQ(holder.wait(), 0);
  other.send("try again");
  EXPECT_EQ(other.wait(), 0);
}

// A holder that dies without closing releases the board: its handles close with the process.
TEST_F(DriverIntegrationTest, HolderDeathReleasesTheBoard) {
  ChildProcess holder([](ChildProcess& ch) {
    ASSERT_EQ(TQ500_ActiveBoard(2), 0);
    ch.send("active");
    ch.waitFor("never");
  });
  ChildProcess other([](ChildProcess& ch) {
    EXPECT_EQ(TQ500_ActiveBoard(2), 2);
    ch.send("refused");
    ch.waitFor("holder gone");
    testsupport::eventually([] { return TQ500_BoardIsActive(2) == 0; });
    EXPECT_EQ(TQ500_ActiveBoard(2), 0);
    EXPECT_EQ(TQ500_CloseBoard(2), 0);
  });
  StartDriver();
  holder.start();
  ASSERT_EQ(holder.receive(), "active");
  other.start();
  ASSERT_EQ(other.receive(), "refused");
  holder.kill();
  other.send("holder gone");
  EXPECT_EQ(other.wait(), 0);
}

// A driver host that ends while boards are active here, and is started again: each way a program
// goes on afterwards finds its board usable again through a fresh activation.
TEST_F(DriverIntegrationTest, BoardsOfAGoneDriverHostAreLetGo) {
  ChildProcess child([](ChildProcess& ch) {
    ASSERT_EQ(TQ500_TotalBoard(), 4);
    const ProcessResources before = CurrentResources();
    for (uint8_t boardNo = 0; boardNo < 3; ++boardNo) {
      ASSERT_EQ(TQ500_ActiveBoard(boardNo), 0);
      ASSERT_EQ(TQ500_Init(boardNo, 1), 0);
    }
    ch.send("active");
    ch.waitFor("restarted");
    // Board 0: a request fails, then the program closes and opens the board again.
    EXPECT_EQ(TQ500_Init(0, 1), 2);
    EXPECT_EQ(TQ500_CloseBoard(0), 0);
    EXPECT_EQ(TQ500_BoardIsActive(0), 0);  // asks the new driver host
    EXPECT_EQ(TQ500_ActiveBoard(0), 0);
    // Board 1: a request fails, then the program activates the board again without closing it.
    EXPECT_EQ(TQ500_Init(1, 1), 2);
    EXPECT_EQ(TQ500_ActiveBoard(1), 0);
    // Board 2: closed without a request before.
    EXPECT_EQ(TQ500_CloseBoard(2), 0);
    EXPECT_EQ(TQ500_ActiveBoard(2), 0);
    for (uint8_t boardNo = 0; boardNo < 3; ++boardNo) {
      EXPECT_EQ(TQ500_Init(boardNo, 1), 0) << int(boardNo);
      EXPECT_EQ(TQ500_BoardIsActive(boardNo), 1) << int(boardNo);
    }
    EXPECT_EQ(CurrentResources().threads, 3);
    for (uint8_t boardNo = 0; boardNo < 3; ++boardNo) EXPECT_EQ(TQ500_CloseBoard(boardNo), 0);
    EXPECT_EQ(CurrentResources(), before) << Describe(CurrentResources()) << " vs " << Describe(before);
  });
  StartDriver();
  child.start();
  ASSERT_EQ(child.receive(), "active");
  StopDriver(SIGKILL);
  StartDriver();
  child.send("restarted");
  EXPECT_EQ(child.wait(), 0);
}

// A driver host that stops answering (stopped, as by a debugger): every call that asks it gives
// its failure result after the library's time limit, instead of waiting for ever.
TEST_F(DriverIntegrationTest, ADriverHostThatDoesNotAnswerGivesTheFailureResults) {
  ChildProcess child([](ChildProcess& ch) {
    ASSERT_EQ(TQ500_TotalBoard(), 4);
    ASSERT_EQ(TQ500_ActiveBoard(1), 0);
    ch.send("active");
    ch.waitFor("stopped");
    EXPECT_EQ(TQ500_BoardIsActive(0), 23);  // its handle cannot be opened
    EXPECT_EQ(TQ500_ActiveBoard(0), 2);     // the same question comes first
    EXPECT_EQ(TQ500_Init(1, 1), 2);         // the request of an active board gets no reply
    ch.send("done");
  });
  StartDriver();
  child.start();
  ASSERT_EQ(child.receive(), "active");
  SignalDriver(SIGSTOP);
  child.send("stopped");
  const std::optional<std::string> done = child.receive(60000);  // the calls take some 14 s
  SignalDriver(SIGCONT);
  EXPECT_EQ(done, "done");
  EXPECT_EQ(child.wait(), 0);
}

// Without a driver host the cards are looked for at every counting call. A host that is there but
// does not answer makes the looking give up on each of its devices after the open's limit; its
// devices were present, so the cards are not looked for again once it answers.
TEST_F(DriverIntegrationTest, CardsOfADriverHostThatDidNotAnswerWhenLookedForAreNotSeenLater) {
  ChildProcess child([](ChildProcess& ch) {
    EXPECT_EQ(TQ500_TotalBoard(), 0);
    ch.send("looked without a host");
    ch.waitFor("stopped");
    EXPECT_EQ(TQ500_TotalBoard(), 0);
    ch.send("looked at a silent host");
    ch.waitFor("answering");
    EXPECT_EQ(TQ500_TotalBoard(), 0);
    EXPECT_EQ(TQ500_ActiveBoard(0), 3);
  });
  child.start();
  ASSERT_EQ(child.receive(), "looked without a host");
  StartDriver();
  SignalDriver(SIGSTOP);
  child.send("stopped");
  const std::optional<std::string> looked = child.receive(60000);  // four opens of some 2 s
  SignalDriver(SIGCONT);
  ASSERT_EQ(looked, "looked at a silent host");
  child.send("answering");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace tq500test
