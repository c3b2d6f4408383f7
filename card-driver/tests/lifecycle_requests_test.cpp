// Board life through the device: version, board information, activation by one process at a time,
// closing, the driver interrupt, the resets, the mode query and date and time.
#include <sys/wait.h>
#include <unistd.h>

#include "card-driver/tests/card_fixture.h"
#include "card_layout.h"
#include "platform/named_event.h"
#include "platform/tests/support/forked_child.h"

namespace drvtest {
namespace {

class Lifecycle : public CardFixture {};

TEST_P(Lifecycle, DriverVersionAndBoardInfo) {
  Reply v = card->call(IOCTL_TQ500_GET_DRIVER_VERSION, {}, 2);
  ASSERT_TRUE(v.ok);
  EXPECT_EQ(v.bytes, bytes({0x00, 0x72}));

  Reply info = card->call(IOCTL_TQ500_GET_BOARD_INFO, {}, 16);
  ASSERT_TRUE(info.ok);
  ASSERT_EQ(info.bytes.size(), 16u);
  auto word = [&](int i) { return uint16_t(info.bytes[2 * i] | info.bytes[2 * i + 1] << 8); };
  EXPECT_EQ(word(0), 1);                       // one port
  EXPECT_EQ(word(3) & 0xFF0F, 0xC101);         // a TQ500
  EXPECT_EQ(word(5), 0);                       // auxiliary ID
  EXPECT_EQ(word(7), 0);                       // switch 0
  if (GetParam() == "strided") {
    EXPECT_EQ(word(1), 0xC001);
  }
}

TEST_P(Lifecycle, ActivationIsExclusiveAndClosingFreesTheBoard) {
  EXPECT_EQ(card->result(IOCTL_TQ500_BOARD_IS_ACTIVE), 0);
  activate();
  EXPECT_EQ(card->result(IOCTL_TQ500_BOARD_IS_ACTIVE), 1);
  EXPECT_EQ(card->result(IOCTL_TQ500_ACTIVATE_BOARD, {0}), 2);

  // Another process cannot take it.
  pid_t child = testsupport::forkTestPiece();
  if (child == 0) {
    CardClient other(host->devices()[0].path);
    _exit(other.result(IOCTL_TQ500_ACTIVATE_BOARD, {0}));
  }
  int st = 0;
  ASSERT_EQ(waitpid(child, &st, 0), child);
  EXPECT_EQ(WEXITSTATUS(st), 2);

  EXPECT_EQ(card->result(IOCTL_TQ500_CLOSE_BOARD), 0);
  EXPECT_EQ(card->result(IOCTL_TQ500_BOARD_IS_ACTIVE), 0);
  activate();
}

TEST_P(Lifecycle, HolderDeathReleasesTheBoard) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = testsupport::forkTestPiece();
  if (child == 0) {
    CardClient holder(host->devices()[0].path);
    uint8_t r = holder.result(IOCTL_TQ500_ACTIVATE_BOARD, {0});
    (void)!write(ready[1], &r, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);  // a child that ends early ends the read below
  uint8_t r = 0xFF;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(card->result(IOCTL_TQ500_ACTIVATE_BOARD, {0}), 2);
  card.reset();  // the holder's handle is then the last one
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  EXPECT_TRUE(eventually([&] {
    CardClient probe(host->devices()[0].path);
    return probe.result(IOCTL_TQ500_ACTIVATE_BOARD, {0}) == 0;
  }));
}

TEST_P(Lifecycle, ActivationOpensTheLibrarysEvents) {
  auto boardEvent = platform::NamedEvent::createOrOpen("Global\\TQ500Event05", platform::EventKind::AutoReset, false);
  auto debugEvent = platform::NamedEvent::createOrOpen("Global\\TQ500Debug05", platform::EventKind::AutoReset, false);
  ASSERT_TRUE(boardEvent && debugEvent);
  ASSERT_EQ(card->result(IOCTL_TQ500_ACTIVATE_BOARD, {5}), 0);
  ASSERT_EQ(card->result(IOCTL_TQ500_INSTALL_IRQ, {5}), 0);
  control->emitDebugText("hello");
  EXPECT_TRUE(debugEvent->wait(5000));
  // The card's own start-up text may come first.
  std::vector<uint8_t> text;
  EXPECT_TRUE(eventually([&] {
    text = card->call(IOCTL_TQ500_GET_DEBUG_TEXT, {}, 102).bytes;
    return text == bytes({'h', 'e', 'l', 'l', 'o', 0});
  }));
}

TEST_P(Lifecycle, ActivationWithoutNameableEventsIsRefused) {
  // Board numbers above 15 have no event names: refused, and the board stays free.
  EXPECT_EQ(card->result(IOCTL_TQ500_ACTIVATE_BOARD, {16}), 2);
  EXPECT_EQ(card->result(IOCTL_TQ500_BOARD_IS_ACTIVE), 0);
  activate();
}

TEST_P(Lifecycle, InterruptSwitching) {
  activate();
  ASSERT_TRUE(cardQuiet());
  EXPECT_EQ(card->result(IOCTL_TQ500_INSTALL_IRQ, {0}), 0);
  EXPECT_EQ(card->result(IOCTL_TQ500_REMOVE_IRQ), 0);
  EXPECT_EQ(card->result(IOCTL_TQ500_INSTALL_IRQ, {0}), 0);
  EXPECT_EQ(card->result(IOCTL_TQ500_CHECK_186_MODE, {}, 2), 0);  // answers still arrive
}

TEST_P(Lifecycle, PortResetInitAndHardwareResetSucceed) {
  activate();
  ASSERT_TRUE(cardQuiet());  // the start text no longer stands before the first answer
  control->clear();
  EXPECT_EQ(card->result(IOCTL_TQ500_RESET_PORT, {1}), 0);
  EXPECT_EQ(takeLog(), bytes({CARD_CMD_SOFT_RESET, CARD_CMD_RUN_FIRMWARE, CARD_CMD_RUN_USER_PROGRAM}));
  EXPECT_EQ(card->result(IOCTL_TQ500_INIT_PORT, {1}), 0);
  EXPECT_EQ(takeLog(), bytes({CARD_CMD_RUN_FIRMWARE, CARD_CMD_RUN_USER_PROGRAM}));

  ASSERT_EQ(card->result(IOCTL_TQ500_DPRAM_WRITE_BYTE, {1, 0, 0x10, 0x00, 0xAB, 0}), 0);
  // The mode answer comes within the request's own accesses, not from the card's processor within
  // the driver's 100 ms, which a busy machine may not give it.
  control->setRestartTime(0);
  EXPECT_EQ(card->result(IOCTL_TQ500_HARDWARE_RESET, {1}), 0);
  EXPECT_EQ(takeLog(), bytes({CARD_CMD_FIRMWARE_RESET, CARD_CMD_RUN_USER_PROGRAM}));
  EXPECT_EQ(card->result(IOCTL_TQ500_DPRAM_READ_BYTE, {1, 0, 0x10, 0x00}), 0);  // user window zeroed
}

struct ResetFailure {
  const char* name;
  uint32_t code;
  void (*arrange)(sim::CardControl&);
  uint8_t result;
  std::vector<uint8_t> commands;  // what the card was sent
};

const ResetFailure kResetFailures[] = {
    {"SoftResetAnsweredWrongly", IOCTL_TQ500_RESET_PORT, [](sim::CardControl& c) { c.answerWith(0x00); }, 23,
     {CARD_CMD_SOFT_RESET}},
    {"SoftResetSilent", IOCTL_TQ500_RESET_PORT, [](sim::CardControl& c) { c.silentFor(1); }, 23,
     {}},
    {"InitStillInLoader", IOCTL_TQ500_INIT_PORT, [](sim::CardControl& c) { c.answerWith(CARD_ANS_MODE_LOADER); }, 27,
     {CARD_CMD_RUN_FIRMWARE}},
    {"InitUnexpectedMode", IOCTL_TQ500_INIT_PORT, [](sim::CardControl& c) { c.answerWith(CARD_ANS_SOFT_RESET_DONE); }, 23,
     {CARD_CMD_RUN_FIRMWARE}},
    {"HardwareResetNotAcknowledged", IOCTL_TQ500_HARDWARE_RESET, [](sim::CardControl& c) { c.answerWith(0xEA); }, 23,
     {CARD_CMD_FIRMWARE_RESET}},
    // Far beyond the driver's 100 ms, so that a late-scheduled driver thread does not see it yet.
    {"HardwareResetNoModeWithin100ms", IOCTL_TQ500_HARDWARE_RESET, [](sim::CardControl& c) { c.setRestartTime(2000); },
     27, {CARD_CMD_FIRMWARE_RESET}},
};

TEST_P(Lifecycle, ResetFailureRows) {
  activate();
  ASSERT_TRUE(cardQuiet());
  for (const auto& row : kResetFailures) {
    SCOPED_TRACE(row.name);
    control->clear();
    row.arrange(*control);
    EXPECT_EQ(card->result(row.code, {1}), row.result);
    auto log = control->commandLog();
    if (!row.commands.empty()) {
      EXPECT_EQ(log, row.commands);
    }
    control->clear();
    // A reset row leaves the card restarting; at its end the card sends its mode unasked, which
    // must not be taken for the answer of the next row's first command.
    ASSERT_TRUE(eventually([&] { return control->mode() == "firmware"; }));
    ASSERT_TRUE(cardQuiet());
    ASSERT_EQ(card->result(IOCTL_TQ500_INIT_PORT, {1}), 0);
  }
}

TEST_P(Lifecycle, ModeQuery) {
  activate();
  ASSERT_TRUE(cardQuiet());
  struct Row {
    void (*arrange)(sim::CardControl&);
    std::vector<uint8_t> reply;
  } rows[] = {
      {[](sim::CardControl&) {}, {0, 1}},
      {[](sim::CardControl& c) { c.answerWith(CARD_ANS_MODE_LOADER); }, {0, 0}},
      {[](sim::CardControl& c) { c.answerWith(0xEA); }, {23, 0}},
      {[](sim::CardControl& c) { c.silentFor(1); }, {23, 0}},
  };
  for (auto& row : rows) {
    control->clear();
    row.arrange(*control);
    Reply r = card->call(IOCTL_TQ500_CHECK_186_MODE, {}, 2);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bytes, row.reply);
  }
}

TEST_P(Lifecycle, DateAndTime) {
  activate();
  ASSERT_TRUE(cardQuiet());
  std::vector<uint8_t> good(16, 0);
  const uint8_t dt[7] = {0xEA, 0x07, 12, 14, 9, 30, 0};  // 2026-12-14 09:30:00
  std::copy(dt, dt + 7, good.begin());
  EXPECT_EQ(card->result(IOCTL_TQ500_SET_DATE_TIME, good), 0);
  std::vector<uint8_t> bad = good;
  bad[2] = 13;  // month 13: the card refuses
  EXPECT_EQ(card->result(IOCTL_TQ500_SET_DATE_TIME, bad), 36);
  control->silentFor(1);
  EXPECT_EQ(card->result(IOCTL_TQ500_SET_DATE_TIME, good), 36);
}

TEST_P(Lifecycle, CloseResetsTheRunningFirmwareAndReportsAWrongAnswer) {
  activate();
  ASSERT_TRUE(cardQuiet());
  ASSERT_EQ(card->call(IOCTL_TQ500_CHECK_186_MODE, {}, 2).bytes, bytes({0, 1}));  // mode: firmware
  control->clear();
  control->answerWith(0x00);
  EXPECT_EQ(card->result(IOCTL_TQ500_CLOSE_BOARD), 23);
  EXPECT_EQ(takeLog(), bytes({CARD_CMD_FIRMWARE_RESET}));
  EXPECT_EQ(card->result(IOCTL_TQ500_BOARD_IS_ACTIVE), 0);
}

TEST_P(Lifecycle, AutoResetOnlyWithOne) {
  // Byte 2 turns the reset at the last close off: closing the holder's handle sends nothing.
  {
    CardClient holder(host->devices()[0].path);
    ASSERT_EQ(holder.result(IOCTL_TQ500_ACTIVATE_BOARD, {0}), 0);
    EXPECT_EQ(holder.result(IOCTL_TQ500_AUTO_RESET_FW, {2}), 0);
    card.reset();
    control->clear();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(control->commandLog(), bytes({}));
  card = std::make_unique<CardClient>(host->devices()[0].path);
  {
    CardClient holder(host->devices()[0].path);
    ASSERT_EQ(holder.result(IOCTL_TQ500_ACTIVATE_BOARD, {0}), 0);  // sets it back to 1
    card.reset();
    control->clear();
  }
  EXPECT_TRUE(eventually([&] { return control->commandLog() == bytes({CARD_CMD_FIRMWARE_RESET}); }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, Lifecycle, kBothKinds, kindName);

}  // namespace
}  // namespace drvtest
