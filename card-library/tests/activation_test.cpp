// Activation, closing and the activity query, against a fake card.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "card-library/tests/card_script.h"
#include "card-library/tests/child_process.h"
#include "card-library/tests/fake_device_server.h"
#include "card-library/tests/test_support.h"
#include "platform/named_event.h"
#include "tq500.h"
#include "tq500_ioctl.h"

namespace tq500test {
namespace {

using namespace tq500;

class ActivationTest : public RuntimeDirTest {};

std::vector<uint32_t> Codes(const std::vector<ReceivedRequest>& requests) {
  std::vector<uint32_t> codes;
  for (const ReceivedRequest& r : requests) codes.push_back(r.code);
  return codes;
}

TEST_F(ActivationTest, RequestsOfActivationAndClosing) {
  ChildProcess child([](ChildProcess& ch) {
    EXPECT_EQ(TQ500_ActiveBoard(5), 0);
    EXPECT_EQ(TQ500_ActiveBoard(5), 0);  // already active: nothing sent
    EXPECT_EQ(TQ500_BoardIsActive(5), 1);
    EXPECT_EQ(CurrentResources().threads, 1);  // the board's event thread
    ch.send("active");
    ch.waitFor("close");
    EXPECT_EQ(TQ500_CloseBoard(5), 0);
    EXPECT_EQ(CurrentResources().threads, 0);
    EXPECT_EQ(TQ500_CloseBoard(5), 0);  // not active any more: nothing sent
    ch.send("closed");
  });
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 5));
  card.expect(IOCTL_TQ500_BOARD_IS_ACTIVE, {}, Bytes({0}));
  card.expect(IOCTL_TQ500_ACTIVATE_BOARD, {5}, Bytes({0}));
  card.expect(IOCTL_TQ500_INSTALL_IRQ, {5}, Bytes({0}));
  card.expect(IOCTL_TQ500_CLOSE_BOARD, {}, Bytes({0}));
  card.expect(IOCTL_TQ500_REMOVE_IRQ, {}, Bytes({0}));
  child.start();
  ASSERT_EQ(child.receive(), "active");

  std::vector<ReceivedRequest> seen = card.received();
  ASSERT_EQ(Codes(seen), (std::vector<uint32_t>{IOCTL_TQ500_GET_BOARD_INFO, IOCTL_TQ500_BOARD_IS_ACTIVE,
                                                IOCTL_TQ500_ACTIVATE_BOARD, IOCTL_TQ500_INSTALL_IRQ}));
  for (const ReceivedRequest& r : seen) {
    if (r.code != IOCTL_TQ500_GET_BOARD_INFO) {
      EXPECT_EQ(r.outputCapacity, 1u) << CodeName(r.code);
    }
  }
  // Discovery and the activity query use handles of their own; activation keeps one open.
  EXPECT_NE(seen[1].file, seen[0].file);
  EXPECT_NE(seen[2].file, seen[1].file);
  EXPECT_EQ(seen[3].file, seen[2].file);
  EXPECT_EQ(card.totalOpens(), 3);
  EXPECT_EQ(card.openHandles(), 1);

  child.send("close");
  ASSERT_EQ(child.receive(), "closed");
  EXPECT_EQ(child.wait(), 0);
  seen = card.received();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[4].code, IOCTL_TQ500_CLOSE_BOARD);
  EXPECT_EQ(seen[5].code, IOCTL_TQ500_REMOVE_IRQ);
  EXPECT_EQ(seen[4].file, seen[2].file);
  EXPECT_EQ(seen[5].file, seen[2].file);
  EXPECT_EQ(seen[4].outputCapacity, 1u);
  EXPECT_EQ(seen[5].outputCapacity, 1u);
  EXPECT_TRUE(card.problems().empty()) << ::testing::PrintToString(card.problems());
  EXPECT_EQ(card.unusedExpectations(), 0u);
}

// Each way activation can fail, with the result it gives. Afterwards nothing of the attempt is
// left open, the board is not active, and it can be activated again.
struct ActivationFailure {
  const char* name;
  std::function<void(FakeDeviceServer&)> script;
  uint16_t result;
  bool activationSent;
};

TEST_F(ActivationTest, EveryFailedActivationLeavesNothingOpen) {
  const std::vector<ActivationFailure> failures = {
      {"held by another process", [](FakeDeviceServer& c) { c.answer(IOCTL_TQ500_BOARD_IS_ACTIVE, Bytes({1})); },
       2, false},
      {"activity query fails",
       [](FakeDeviceServer& c) { c.answer(IOCTL_TQ500_BOARD_IS_ACTIVE, Refused(STATUS_DEVICE_NOT_CONNECTED)); }, 2,
       false},
      {"device cannot be opened",
       [](FakeDeviceServer& c) {
         c.answer(IOCTL_TQ500_BOARD_IS_ACTIVE, [&c](const ReceivedRequest&) {
           c.refuseOpens(STATUS_ACCESS_DENIED);  // the probe got in, activation's own open does not
           return Bytes({0});
         });
       },
       1, false},
      {"activation refused at request level",
       [](FakeDeviceServer& c) { c.answer(IOCTL_TQ500_ACTIVATE_BOARD, Refused(STATUS_DEVICE_NOT_CONNECTED)); }, 2,
       true},
      {"driver finds the board held", [](FakeDeviceServer& c) { c.answer(IOCTL_TQ500_ACTIVATE_BOARD, Bytes({2})); },
       2, true},
      {"driver's own result", [](FakeDeviceServer& c) { c.answer(IOCTL_TQ500_ACTIVATE_BOARD, Bytes({23})); }, 23,
       true},
      {"interrupt request refused",
       [](FakeDeviceServer& c) { c.answer(IOCTL_TQ500_INSTALL_IRQ, Refused(STATUS_INVALID_DEVICE_REQUEST)); }, 2,
       true},
      {"interrupt not switched on", [](FakeDeviceServer& c) { c.answer(IOCTL_TQ500_INSTALL_IRQ, Bytes({2})); }, 2,
       true},
  };
  for (const ActivationFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    const uint16_t expected = failure.result;
    ChildProcess child([expected](ChildProcess& ch) {
      // A first full cycle, so that whatever the platform sets up once is in place.
      ASSERT_EQ(TQ500_ActiveBoard(2), 0);
      ASSERT_EQ(TQ500_CloseBoard(2), 0);
      const ProcessResources before = CurrentResources();
      ch.send("cycled");
      ch.waitFor("fail");
      EXPECT_EQ(TQ500_ActiveBoard(2), expected);
      EXPECT_EQ(CurrentResources(), before) << Describe(CurrentResources()) << " vs " << Describe(before);
      ch.send("failed");
      ch.waitFor("retry");
      EXPECT_EQ(TQ500_BoardIsActive(2), 0);  // not active here: the driver is asked
      EXPECT_EQ(TQ500_ActiveBoard(2), 0);
      EXPECT_EQ(TQ500_CloseBoard(2), 0);
      EXPECT_EQ(CurrentResources(), before) << Describe(CurrentResources()) << " vs " << Describe(before);
    });
    FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_WZL500, 2));
    AnswerActivation(card);
    child.start();
    ASSERT_EQ(child.receive(), "cycled");
    failure.script(card);
    card.clearReceived();
    child.send("fail");
    ASSERT_EQ(child.receive(), "failed");
    EXPECT_TRUE(card.waitForNoHandles());
    EXPECT_EQ(card.count(IOCTL_TQ500_ACTIVATE_BOARD), failure.activationSent ? 1u : 0u);
    AnswerActivation(card);
    card.refuseOpens(STATUS_SUCCESS);
    child.send("retry");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(card.waitForNoHandles());
  }
}

// Each way closing can fail: the result, and the board stays active with everything open; the
// call can be repeated.
struct CloseFailure {
  const char* name;
  uint32_t code;
  FakeReply reply;
  uint16_t result;
};

TEST_F(ActivationTest, FailedCloseLeavesTheBoardActive) {
  const std::vector<CloseFailure> failures = {
      {"close refused at request level", IOCTL_TQ500_CLOSE_BOARD, Refused(STATUS_BUFFER_TOO_SMALL), 2},
      {"close answered with a result", IOCTL_TQ500_CLOSE_BOARD, Bytes({23}), 23},
      {"interrupt removal refused", IOCTL_TQ500_REMOVE_IRQ, Refused(STATUS_INVALID_DEVICE_REQUEST), 2},
      {"interrupt not switched off", IOCTL_TQ500_REMOVE_IRQ, Bytes({1}), 1},
  };
  for (const CloseFailure& failure : failures) {
    SCOPED_TRACE(failure.name);
    const uint16_t expected = failure.result;
    ChildProcess child([expected](ChildProcess& ch) {
      ASSERT_EQ(TQ500_ActiveBoard(0), 0);
      const ProcessResources active = CurrentResources();
      ch.send("active");
      ch.waitFor("close");
      EXPECT_EQ(TQ500_CloseBoard(0), expected);
      EXPECT_EQ(TQ500_BoardIsActive(0), 1);
      EXPECT_EQ(CurrentResources(), active);  // handles, events and thread all still there
      EXPECT_EQ(TQ500_ActiveBoard(0), 0);
      ch.send("still active");
      ch.waitFor("close again");
      EXPECT_EQ(TQ500_CloseBoard(0), 0);
      EXPECT_EQ(TQ500_CloseBoard(0), 0);
    });
    FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_HRB500, 0));
    AnswerActivation(card);
    child.start();
    ASSERT_EQ(child.receive(), "active");
    card.answer(failure.code, failure.reply);
    child.send("close");
    ASSERT_EQ(child.receive(), "still active");
    EXPECT_EQ(card.openHandles(), 1);
    EXPECT_EQ(card.count(IOCTL_TQ500_ACTIVATE_BOARD), 1u);
    AnswerActivation(card);
    card.clearReceived();
    child.send("close again");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(card.waitForNoHandles());
    // The repeated close asks the driver again; the interrupt is removed once it closed.
    EXPECT_EQ(card.count(IOCTL_TQ500_CLOSE_BOARD), 1u);
    EXPECT_EQ(card.count(IOCTL_TQ500_REMOVE_IRQ), 1u);
  }
}

// A board's named events are shared by every process: another process's event thread of the
// board (left running there by a close that failed) waits on them too. Closing here must end this
// process's own thread all the same.
TEST_F(ActivationTest, CloseIsNotHeldUpByAnotherProcessWaitingOnTheBoardsEvents) {
  ChildProcess leftover([](ChildProcess& ch) {
    std::vector<std::unique_ptr<platform::NamedEvent>> owned;
    std::vector<platform::NamedEvent*> events;
    for (const char* name : {"Global\\TQ500Event03", "Global\\TQ500Timer03", "Global\\TQ500Debug03"}) {
      owned.push_back(platform::NamedEvent::createOrOpen(name, platform::EventKind::AutoReset, false));
      ASSERT_TRUE(owned.back());
      events.push_back(owned.back().get());
    }
    ch.send("waiting");
    // Never asleep, so it is first to take whatever is set (until the test ends it).
    for (;;) platform::waitAny(events, 0);
  });
  ChildProcess child([](ChildProcess&) {
    for (int round = 0; round < 3; ++round) {
      ASSERT_EQ(TQ500_ActiveBoard(3), 0);
      ASSERT_EQ(TQ500_CloseBoard(3), 0);
      EXPECT_EQ(CurrentResources().threads, 0);
    }
  });
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 3));
  AnswerActivation(card);
  leftover.start();
  ASSERT_EQ(leftover.receive(), "waiting");
  child.start();
  EXPECT_EQ(child.wait(), 0) << "a close waited for its event thread in vain";
}

// Requests on another thread while the board is activated and closed again and again: each one
// either reaches the card on a live handle or fails with 2, never on a handle the close released.
TEST_F(ActivationTest, RequestsRacingTheCloseFailCleanly) {
  ChildProcess child([](ChildProcess&) {
    std::atomic<bool> stop{false};
    std::atomic<int> served{0}, refused{0}, other{0};
    ASSERT_EQ(TQ500_ActiveBoard(4), 0);
    std::thread requests([&] {
      while (!stop.load()) {
        uint8_t mode = 0;
        const uint16_t result = TQ500_Check186Mode(4, &mode);
        (result == 0 ? served : result == 2 ? refused : other)++;
      }
    });
    for (int round = 0; round < 30; ++round) {
      EXPECT_EQ(TQ500_CloseBoard(4), 0);
      EXPECT_EQ(TQ500_ActiveBoard(4), 0);
    }
    EXPECT_EQ(TQ500_CloseBoard(4), 0);
    stop = true;
    requests.join();
    EXPECT_GT(served.load(), 0);
    EXPECT_EQ(other.load(), 0);
  });
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 4));
  AnswerActivation(card);
  card.answer(IOCTL_TQ500_CHECK_186_MODE, Bytes({0, 1}));
  child.start();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(card.waitForNoHandles());
}

TEST_F(ActivationTest, BoardIsActiveAsksOnAHandleOfItsOwn) {
  struct Case {
    const char* name;
    std::function<void(FakeDeviceServer&)> script;
    uint16_t result;
  };
  const std::vector<Case> cases = {
      {"free", [](FakeDeviceServer& c) { c.answer(IOCTL_TQ500_BOARD_IS_ACTIVE, Bytes({0})); }, 0},
      {"held", [](FakeDeviceServer& c) { c.answer(IOCTL_TQ500_BOARD_IS_ACTIVE, Bytes({1})); }, 1},
      {"refused", [](FakeDeviceServer& c) { c.answer(IOCTL_TQ500_BOARD_IS_ACTIVE, Refused()); }, 23},
      {"cannot open", [](FakeDeviceServer& c) { c.refuseOpens(STATUS_ACCESS_DENIED); }, 23},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t expected = c.result;
    ChildProcess child([expected](ChildProcess& ch) {
      EXPECT_EQ(TQ500_TotalBoard(), 1);
      ch.send("found");
      ch.waitFor("ask");
      EXPECT_EQ(TQ500_BoardIsActive(9), expected);
      EXPECT_EQ(TQ500_BoardIsActive(8), 3);
      EXPECT_EQ(TQ500_BoardIsActive(16), 3);
      EXPECT_EQ(TQ500_BoardIsActive(255), 3);
    });
    FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 9));
    child.start();
    ASSERT_EQ(child.receive(), "found");
    c.script(card);
    child.send("ask");
    EXPECT_EQ(child.wait(), 0);
    EXPECT_TRUE(card.waitForNoHandles());
    for (const ReceivedRequest& r : card.received(IOCTL_TQ500_BOARD_IS_ACTIVE)) {
      EXPECT_TRUE(r.input.empty());
      EXPECT_EQ(r.outputCapacity, 1u);
    }
  }
}

TEST_F(ActivationTest, BoardNumbersBeyondTheTable) {
  ChildProcess child([](ChildProcess&) {
    for (int boardNo = 16; boardNo <= 255; ++boardNo) {
      const uint8_t b = static_cast<uint8_t>(boardNo);
      EXPECT_EQ(TQ500_ActiveBoard(b), 3);
      EXPECT_EQ(TQ500_BoardIsActive(b), 3);
      EXPECT_EQ(TQ500_CloseBoard(b), 3);
    }
    EXPECT_EQ(TQ500_ActiveBoard(1), 3);  // empty entry
    EXPECT_EQ(TQ500_CloseBoard(1), 3);
    EXPECT_EQ(TQ500_CloseBoard(0), 0);  // listed, never activated
  });
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 0));
  child.start();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(card.received().size(), 1u);  // discovery only
}

// No card: activation gives 1, the activity query 0.
TEST_F(ActivationTest, WithoutACard) {
  ChildProcess child([](ChildProcess&) {
    EXPECT_EQ(TQ500_ActiveBoard(0), 1);
    EXPECT_EQ(TQ500_BoardIsActive(0), 0);
    EXPECT_EQ(TQ500_BoardIsActive(200), 0);
    EXPECT_EQ(TQ500_CloseBoard(0), 0);
  });
  child.start();
  EXPECT_EQ(child.wait(), 0);
}

// Only the 64-bit build writes trace lines.
TEST_F(ActivationTest, PlainBuildWritesNoTrace) {
  const std::string trace = (runtimeDir() / "trace.log").string();
  setenv("TQ500_DEBUG_OUTPUT", trace.c_str(), 1);
  ChildProcess child([](ChildProcess&) {
    EXPECT_EQ(TQ500_TotalBoard(), 1);
    EXPECT_EQ(TQ500_ActiveBoard(0), 0);
    EXPECT_EQ(TQ500_CloseBoard(0), 0);
  });
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 0));
  AnswerActivation(card);
  child.start();
  EXPECT_EQ(child.wait(), 0);
  unsetenv("TQ500_DEBUG_OUTPUT");
  EXPECT_FALSE(std::filesystem::exists(trace));
}

}  // namespace
}  // namespace tq500test
