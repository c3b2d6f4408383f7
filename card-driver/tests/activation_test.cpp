// Board activation in-process: a refusal changes nothing, and an activation beside a last-close
// teardown waits for it.
#include <gtest/gtest.h>

#include <future>

#include "card-driver/event_queues.h"
#include "card-driver/named_events.h"
#include "card-driver/tests/driver_harness.h"

namespace {

using K = fake::Card::Kind;
using namespace std::chrono_literals;

class Activation : public testing::TestWithParam<K> {
 protected:
  Activation()
      : card(GetParam(), GetParam() == K::Strided ? 0xC001 : 0x9030, GetParam() == K::Strided ? 0xC000 : 0xC101),
        driver(card) {
    EXPECT_EQ(driver.start(), STATUS_SUCCESS);
    ext = driver.ext();
  }
  uint64_t open() {
    const uint64_t h = driver.openHandle();
    EXPECT_NE(h, 0u);
    return h;
  }
  uint8_t activate(uint64_t h, uint8_t boardNo) {
    auto r = driver.pnp.control(h, tq500::IOCTL_TQ500_ACTIVATE_BOARD, std::vector<uint8_t>{boardNo}, 1);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    return r.output.empty() ? 0xFF : r.output[0];
  }

  fake::Card card;
  harness::Driver driver;
  PWDM2_DEVICE_EXTENSION ext;
};

TEST_P(Activation, RefusalLeavesBoardAndCardAsTheyWere) {
  uint64_t h = open();
  ext->autoResetFirmware = 2;
  ext->modeStatus = CARD_ANS_MODE_FIRMWARE;
  ext->cmdResponse = 0xFB;
  ASSERT_EQ(RingPush(&ext->userIntQueue, 7), STATUS_SUCCESS);
  ext->replyLen = 3;
  const unsigned accesses = card.byteAccesses;

  EXPECT_EQ(activate(h, 16), 2);  // no event names above board 15

  EXPECT_EQ(card.byteAccesses, accesses);  // no register, no answer byte read
  EXPECT_FALSE(card.interruptEnabled());
  EXPECT_EQ(ext->boardActivated, 0);
  EXPECT_EQ(ext->autoResetFirmware, 2);
  EXPECT_EQ(ext->modeStatus, CARD_ANS_MODE_FIRMWARE);
  EXPECT_EQ(ext->cmdResponse, 0xFBu);
  EXPECT_EQ(RingCount(&ext->userIntQueue), 1);
  EXPECT_EQ(ext->replyLen, 3);
  EXPECT_FALSE(NamedEventHeld(&ext->boardEvent));
  EXPECT_FALSE(NamedEventHeld(&ext->debugEvent));
  driver.pnp.close(h);
}

TEST_P(Activation, WaitsForALastCloseTeardownInProgress) {
  ext->autoResetFirmware = 1;  // as an earlier holder left it
  uint64_t last = open();

  // The teardown switches the interrupt off first; there a new handle activates the board.
  std::atomic<bool> fired{false};
  std::future<size_t> commandsSeenByActivation;
  std::future<uint8_t> result;
  std::promise<void> activated;
  struct Unhook {
    fake::Card& card;
    ~Unhook() { card.onWrite(nullptr); }
  } unhook{card};
  card.onWrite([&](unsigned window, uint32_t, uint32_t value) {
    if (window != 0 || value != 0 || fired.exchange(true)) return;
    uint64_t next = open();
    auto done = std::make_shared<std::promise<uint8_t>>();
    result = done->get_future();
    commandsSeenByActivation = std::async(std::launch::async, [this, next, done] {
      done->set_value(activate(next, 0));
      return card.commands().size();
    });
    // Long enough for an activation that does not wait; one that waits is let go by the teardown.
    (void)result.wait_for(200ms);
  });

  driver.pnp.close(last);
  ASSERT_TRUE(fired);
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), 0);
  const size_t seen = commandsSeenByActivation.get();

  // The new holder keeps what it activated: no reset after it, its events, its interrupt.
  EXPECT_EQ(card.commands().size(), seen);
  EXPECT_EQ(card.commands(), std::vector<uint8_t>{CARD_CMD_FIRMWARE_RESET});
  EXPECT_EQ(ext->boardActivated, 1);
  EXPECT_TRUE(NamedEventHeld(&ext->boardEvent));
  EXPECT_TRUE(NamedEventHeld(&ext->debugEvent));
  if (GetParam() == K::Strided) {
    EXPECT_TRUE(card.interruptEnabled());
  }
}

INSTANTIATE_TEST_SUITE_P(BothKinds, Activation, testing::Values(K::Direct, K::Strided),
                         [](const auto& info) { return info.param == K::Strided ? "Strided" : "Direct"; });

}  // namespace
