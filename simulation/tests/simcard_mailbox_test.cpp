// The mailbox of the dual-ported RAM and the path of the card's interrupt through each bridge.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "card_configs.h"
#include "card_harness.h"
#include "card_layout.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/runtime_dir.h"
#include "simulation/card_control.h"

namespace {

using namespace std::chrono_literals;
using simtest::CardHarness;
using testsupport::eventually;

// Takes what the card says on its own at power-on, its start text, by hand; false when it did not
// come. The card says nothing else unasked.
[[nodiscard]] bool settle(CardHarness& h) {
  h.interruptOn();
  if (!eventually([&] { return h.device().interruptAsserted(); })) return false;
  const bool startText = h.peek(TQ500_DPRAM_ANSWER) == CARD_ANS_DEBUG_TEXT;
  h.interruptOn();
  return startText;
}

// The handler is called just after the line went up (on the accessing thread, or on the card's
// own for what the card says unasked), so the count of calls may lag behind the line.
bool handlerCalled(CardHarness& h, int calls) {
  return eventually([&] { return h.interruptsSeen() >= calls; });
}

bool lineUp(CardHarness& h) {
  return eventually([&] { return h.device().interruptAsserted(); });
}

// The card has taken this many commands since the log was cleared. It posts a command's answer
// in the same step as it logs the command, so the answer then stands in the mailbox.
bool taken(sim::CardControl& control, size_t commands) {
  return eventually([&] { return control.commandLog().size() >= commands; });
}

class Mailbox : public testing::TestWithParam<sim::BridgeKind> {
 protected:
  testsupport::RuntimeDir dir_;
};

TEST_P(Mailbox, AnswerRaisesTheLineUntilItIsRead) {
  CardHarness h(simtest::cardConfig(GetParam()), false);
  ASSERT_TRUE(settle(h));
  h.sendCommand(CARD_CMD_QUERY_MODE);
  ASSERT_TRUE(lineUp(h));
  EXPECT_TRUE(h.pendingBit());
  EXPECT_TRUE(handlerCalled(h, 2));  // the start text's and this one's
  EXPECT_EQ(h.peek(TQ500_DPRAM_ANSWER), CARD_ANS_MODE_FIRMWARE);  // reading acknowledges
  EXPECT_FALSE(h.device().interruptAsserted());
  EXPECT_FALSE(h.pendingBit());
}

TEST_P(Mailbox, NoLineWhileTheInterruptIsOff) {
  CardHarness h(simtest::cardConfig(GetParam()), false);
  sim::CardControl control("card2");
  if (h.strided()) h.rearm();
  h.sendCommand(CARD_CMD_QUERY_MODE);
  ASSERT_TRUE(taken(control, 1));
  EXPECT_FALSE(h.device().interruptAsserted());
  EXPECT_EQ(h.interruptsSeen(), 0);
  h.interruptOn();  // the unread answer now comes through
  EXPECT_TRUE(h.device().interruptAsserted());
  EXPECT_EQ(h.peek(TQ500_DPRAM_ANSWER), CARD_ANS_MODE_FIRMWARE);
}

// Unsolicited answers wait until the previous answer has been read; none is overwritten.
TEST_P(Mailbox, QueuedAnswersComeOneAfterAnother) {
  CardHarness h(simtest::cardConfig(GetParam()), false);
  ASSERT_TRUE(settle(h));
  sim::CardControl control("card2");
  for (uint8_t code : {0x10, 0x11, 0x12}) control.emitAnswer(code);
  for (uint8_t code : {0x10, 0x11, 0x12}) {
    ASSERT_TRUE(lineUp(h));
    std::this_thread::sleep_for(20ms);  // time to overwrite, if the card would
    EXPECT_EQ(h.peek(TQ500_DPRAM_ANSWER), code);
    h.interruptOn();  // re-arm after each, as the deferred routine does
  }
}

// The card serves an access as a device model's access callback does: when the write of a
// command returns, its answer stands and the line was raised on the writing thread. An answer
// the card gives late comes from the card's own thread when it is due.
TEST_P(Mailbox, AnswerStandsWhenTheCommandWriteReturnsUnlessItIsLate) {
  CardHarness h(simtest::cardConfig(GetParam()), false);
  ASSERT_TRUE(settle(h));
  sim::CardControl control("card2");
  std::mutex m;
  std::thread::id raisedOn;
  h.device().setInterruptHandler([&] {
    std::lock_guard lk(m);
    raisedOn = std::this_thread::get_id();
  });
  auto raiser = [&] {
    std::lock_guard lk(m);
    return raisedOn;
  };
  h.sendCommand(CARD_CMD_QUERY_MODE);
  EXPECT_TRUE(h.device().interruptAsserted());
  EXPECT_EQ(raiser(), std::this_thread::get_id());
  EXPECT_EQ(h.peek(TQ500_DPRAM_ANSWER), CARD_ANS_MODE_FIRMWARE);

  h.interruptOn();
  {
    std::lock_guard lk(m);
    raisedOn = {};
  }
  control.lateBy(50);
  h.sendCommand(CARD_CMD_QUERY_MODE);
  EXPECT_FALSE(h.device().interruptAsserted());
  ASSERT_TRUE(lineUp(h));
  ASSERT_TRUE(eventually([&] { return raiser() != std::thread::id{}; }));
  EXPECT_NE(raiser(), std::this_thread::get_id());
  EXPECT_EQ(h.peek(TQ500_DPRAM_ANSWER), CARD_ANS_MODE_FIRMWARE);
}

// A card told to answer at once has all it says after a command standing as soon as the PC has
// read what came before: a firmware reset's answer, the mode answer after the restart, the start
// text and a user command's reply, each within the access that takes the one before.
TEST_P(Mailbox, CardThatAnswersAtOnceNeedsNoTimeForAnything) {
  sim::CardConfig config = simtest::cardConfig(GetParam());
  config.answersAtOnce = true;
  CardHarness h(config, false);
  ASSERT_TRUE(settle(h));
  auto standsAtOnce = [&h](uint8_t code) {
    h.interruptOn();  // re-arm, as the deferred routine does; the card posts what waits
    return h.device().interruptAsserted() && h.peek(TQ500_DPRAM_ANSWER) == code;
  };
  h.sendCommand(CARD_CMD_FIRMWARE_RESET);
  EXPECT_EQ(h.peek(TQ500_DPRAM_ANSWER), CARD_ANS_FIRMWARE_RESET);
  EXPECT_TRUE(standsAtOnce(CARD_ANS_MODE_FIRMWARE));
  EXPECT_TRUE(standsAtOnce(CARD_ANS_DEBUG_TEXT));
  h.interruptOn();
  const std::string echo = "echo now";
  h.poke16(TQ500_DPRAM_USER_CMD_LEN, uint16_t(echo.size()));
  h.pokeBytes(TQ500_DPRAM_USER_CMD_DATA, std::vector<uint8_t>(echo.begin(), echo.end()));
  h.sendCommand(CARD_CMD_USER_COMMAND);
  EXPECT_EQ(h.peek(TQ500_DPRAM_ANSWER), CARD_ANS_DEBUG_TEXT);
  EXPECT_TRUE(standsAtOnce(CARD_ANS_COMMAND_REPLY));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Mailbox, testing::Values(sim::BridgeKind::Direct9030, sim::BridgeKind::Strided),
                         [](const auto& info) { return simtest::kindName(info.param); });

class StridedInterrupt : public testing::Test {
 protected:
  testsupport::RuntimeDir dir_;
};

// The arm is used up by one interrupt: without re-arming, the next answer does not interrupt.
TEST_F(StridedInterrupt, NotReArmedMeansNoSecondInterrupt) {
  CardHarness h(simtest::cardConfig(sim::BridgeKind::Strided), false);
  ASSERT_TRUE(settle(h));
  sim::CardControl control("card2");
  h.sendCommand(CARD_CMD_QUERY_MODE);
  ASSERT_TRUE(lineUp(h));
  h.interruptOff();  // as the interrupt routine does: off, read, on again
  EXPECT_EQ(h.peek(TQ500_DPRAM_ANSWER), CARD_ANS_MODE_FIRMWARE);
  h.device().write(0, TQ500_STRIDED_INT_CONTROL, 1, TQ500_STRIDED_INT_ENABLE);
  ASSERT_TRUE(handlerCalled(h, 2));  // the start text's and this one's
  const int seen = h.interruptsSeen();

  h.poke(TQ500_DPRAM_ANSWER, 0);
  control.clear();
  h.sendCommand(CARD_CMD_QUERY_MODE);
  ASSERT_TRUE(taken(control, 1));
  EXPECT_FALSE(h.device().interruptAsserted());
  EXPECT_FALSE(h.pendingBit());
  EXPECT_EQ(h.interruptsSeen(), seen);
  EXPECT_EQ(h.peek(TQ500_DPRAM_ANSWER), CARD_ANS_MODE_FIRMWARE);  // the answer is there all the same

  // An answer that stands unread when the arm comes back interrupts at once.
  h.sendCommand(CARD_CMD_QUERY_MODE);
  ASSERT_TRUE(taken(control, 2));
  EXPECT_FALSE(h.device().interruptAsserted());
  h.rearm();
  EXPECT_TRUE(h.device().interruptAsserted());
}

// The driver switches the interrupt on and then reads the answer to discard it. Something the
// card posted in between latched pending and used the arm; that read must hand the arm back, or no
// later answer ever interrupts.
TEST_F(StridedInterrupt, DiscardReadWhileEnabledKeepsTheArm) {
  CardHarness h(simtest::cardConfig(sim::BridgeKind::Strided), false);
  ASSERT_TRUE(settle(h));
  sim::CardControl control("card2");
  control.emitAnswer(0x10);
  ASSERT_TRUE(lineUp(h));
  ASSERT_TRUE(h.pendingBit());
  EXPECT_EQ(h.peek(TQ500_DPRAM_ANSWER), 0x10);  // the discard read, interrupt still on
  EXPECT_FALSE(h.pendingBit());
  EXPECT_FALSE(h.device().interruptAsserted());

  h.sendCommand(CARD_CMD_QUERY_MODE);
  ASSERT_TRUE(lineUp(h));
  EXPECT_TRUE(h.pendingBit());
  EXPECT_EQ(h.peek(TQ500_DPRAM_ANSWER), CARD_ANS_MODE_FIRMWARE);
}

// A command written while the command latch is still set does not reach the card's processor.
TEST_F(StridedInterrupt, CommandLatchMustBeCleared) {
  CardHarness h(simtest::cardConfig(sim::BridgeKind::Strided));
  h.skipPowerOn();
  h.sendCommand(CARD_CMD_QUERY_MODE, false);
  EXPECT_EQ(h.answerOf(), CARD_ANS_MODE_FIRMWARE);
  h.sendCommand(CARD_CMD_QUERY_MODE, false);
  EXPECT_EQ(h.answerOf(200ms), 0);
  h.device().write(0, TQ500_STRIDED_LATCH_CLEAR, 1, TQ500_STRIDED_LATCH_CLEAR_VALUE);
  EXPECT_EQ(h.command(CARD_CMD_QUERY_MODE), CARD_ANS_MODE_FIRMWARE);
}

// The driver frees its interrupt object once it has taken its handler away, so a handler that is
// still running, or is called after the replacement, would touch freed memory.
TEST(InterruptHandler, ReplacedHandlerHasFinishedWhenTheReplacementReturns) {
  testsupport::RuntimeDir dir;
  CardHarness h(simtest::cardConfig(sim::BridgeKind::Direct9030), false);
  std::atomic<bool> block{false}, entered{false}, release{false}, released{false}, replaced{false};
  std::atomic<int> replacedWhileRunning{-1};
  h.device().setInterruptHandler([&] {
    if (!block.exchange(false)) return;
    entered = true;
    // Bounded, so that a test that fails before the release cannot hang the card's thread.
    released = eventually([&] { return release.load(); });
    replacedWhileRunning = replaced ? 1 : 0;
  });
  ASSERT_TRUE(settle(h));
  block = true;
  // A RAM write: the card answers at once and raises the line on the writer's thread.
  std::thread writer([&] { h.sendCommand(CARD_CMD_QUERY_MODE); });
  if (!eventually([&] { return entered.load(); })) {
    release = true;
    writer.join();
    FAIL() << "the handler was never called";
  }

  std::thread replacer([&] {
    h.device().setInterruptHandler({});
    replaced = true;
  });
  std::this_thread::sleep_for(50ms);  // time for a replacement that does not wait to return
  release = true;
  replacer.join();
  writer.join();
  EXPECT_TRUE(released);
  EXPECT_EQ(replacedWhileRunning, 0);
}

TEST(DirectInterrupt, PendingBitShowsOnlyWhileEnabled) {
  testsupport::RuntimeDir dir;
  CardHarness h(simtest::cardConfig(sim::BridgeKind::Direct9030), false);
  sim::CardControl control("card2");
  h.sendCommand(CARD_CMD_QUERY_MODE);
  ASSERT_TRUE(taken(control, 1));
  EXPECT_EQ(h.device().read(0, TQ500_DIRECT_INTCSR, 4) & 0x45u, 0u);  // "off" reads back clean
  h.device().write(0, TQ500_DIRECT_INTCSR, 4, TQ500_DIRECT_INTCSR_ON);
  EXPECT_EQ(h.device().read(0, TQ500_DIRECT_INTCSR, 4), 0x45u);
  EXPECT_TRUE(h.device().interruptAsserted());
}

}  // namespace
