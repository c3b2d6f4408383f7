// Opening and closing handles, and the teardown when the last one closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "card-driver/file_handles.h"
#include "card-driver/named_events.h"
#include "card-driver/tests/driver_harness.h"

namespace {

using K = fake::Card::Kind;

// Starts a Direct card with device 0x9030 and subsystem 0xC101 under the in-process driver; ext is
// the device extension that the tests set and inspect directly.
struct Handles : testing::Test {
  Handles() : card(K::Direct, 0x9030, 0xC101), driver(card) {
    EXPECT_EQ(driver.start(), STATUS_SUCCESS);
    ext = driver.ext();
  }
  uint64_t open() {
    const uint64_t h = driver.openHandle();
    EXPECT_NE(h, 0u);
    return h;
  }
  // What an activation leaves behind.
  void activate() {
    ext->boardActivated = 1;
    ext->autoResetFirmware = 1;
    // Board 0's board and debug events are opened, so tornDown can see whether the last close
    // released them.
    ASSERT_EQ(NamedEventOpen(&ext->boardEvent, kBoardEventPrefix, 0), STATUS_SUCCESS);
    ASSERT_EQ(NamedEventOpen(&ext->debugEvent, kDebugEventPrefix, 0), STATUS_SUCCESS);
  }
  // Marks both this handle's file context and the extension as having queried board info.
  void query(uint64_t h) { GetFileContext(driver.pnp.fileOf(h))->infoQueried = 1, ext->infoQueried = 1; }
  bool firmwareReset() {
    auto c = card.commands();
    return std::count(c.begin(), c.end(), CARD_CMD_FIRMWARE_RESET) > 0;
  }
  // Counts as teardown only when activation is cleared and both events are released.
  bool tornDown() { return !ext->boardActivated && !NamedEventHeld(&ext->boardEvent) && !NamedEventHeld(&ext->debugEvent); }

  fake::Card card;
  harness::Driver driver;
  PWDM2_DEVICE_EXTENSION ext;
};

// Only the close that brings openCount to 0 tears down; with autoResetFirmware 1 it also sends
// CARD_CMD_FIRMWARE_RESET and leaves the card's interrupt disabled.
TEST_F(Handles, CountOpensAndTearDownAtTheLastClose) {
  uint64_t a = open(), b = open();
  EXPECT_EQ(ext->openCount, 2);
  activate();
  driver.pnp.close(b);
  EXPECT_FALSE(tornDown());
  driver.pnp.close(a);
  EXPECT_EQ(ext->openCount, 0);
  EXPECT_TRUE(tornDown());
  EXPECT_TRUE(firmwareReset());
  EXPECT_FALSE(card.interruptEnabled());
}

// A board that was never activated gets no reset at close, even with autoResetFirmware 1. The
// close clears the extension's infoQueried but keeps autoResetFirmware.
TEST_F(Handles, DiscoveryOfAFreeBoardSendsNoReset) {
  ext->autoResetFirmware = 1;
  uint64_t h = open();
  query(h);
  driver.pnp.close(h);
  EXPECT_FALSE(firmwareReset());
  EXPECT_EQ(ext->infoQueried, 0);
  EXPECT_EQ(ext->autoResetFirmware, 1);
}

// A query and close on a second handle must not stop the teardown when the activating handle
// closes last.
TEST_F(Handles, AQueryOnAnotherHandleDoesNotSaveTheHoldersBoard) {
  uint64_t holder = open();
  activate();
  uint64_t discovery = open();
  query(discovery);
  driver.pnp.close(discovery);
  EXPECT_FALSE(tornDown());
  driver.pnp.close(holder);
  EXPECT_TRUE(tornDown());
  EXPECT_TRUE(firmwareReset());
}

// The same pair in the other order: teardown waits for the discovery handle, which is now the last
// one.
TEST_F(Handles, HolderClosingFirstStillEndsInTeardown) {
  uint64_t holder = open();
  activate();
  uint64_t discovery = open();
  query(discovery);
  driver.pnp.close(holder);
  EXPECT_FALSE(tornDown());
  driver.pnp.close(discovery);
  EXPECT_TRUE(tornDown());
}

TEST_F(Handles, NoFirmwareResetWhenDisabled) {
  uint64_t h = open();
  activate();
  // With 2 instead of 1 the reset is skipped, yet teardown still happens.
  ext->autoResetFirmware = 2;
  driver.pnp.close(h);
  EXPECT_TRUE(tornDown());
  EXPECT_FALSE(firmwareReset());
}

TEST_F(Handles, UserInterruptEventIsClosedToo) {
  uint64_t h = open();
  activate();
  // An installed user interrupt is undone too: its flag is cleared and its event released.
  ext->userIsrInstalled = 1;
  ASSERT_EQ(NamedEventOpen(&ext->userIntEvent, kUserIntEventPrefix, 0), STATUS_SUCCESS);
  driver.pnp.close(h);
  EXPECT_FALSE(NamedEventHeld(&ext->userIntEvent));
  EXPECT_EQ(ext->userIsrInstalled, 0);
}

}  // namespace
