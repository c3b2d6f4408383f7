// The fault knobs of a card, ordered through its control socket.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "card_configs.h"
#include "card_harness.h"
#include "card_layout.h"
#include "platform/tests/support/forked_child.h"
#include "platform/unix_socket.h"
#include "platform/tests/support/runtime_dir.h"
#include "simulation/card_control.h"

namespace {

using namespace std::chrono_literals;
using simtest::CardHarness;

// Shares the harness setup of the command tests and adds a control client that reaches the same
// card's fault knobs.
class Control : public testing::TestWithParam<sim::BridgeKind> {
 protected:
  void SetUp() override {
    h_ = std::make_unique<CardHarness>(simtest::cardConfig(GetParam()));
    h_->skipPowerOn();
    // Created after the harness, because connecting to a card name that has no card throws, as
    // ControlWithoutCard shows.
    control_ = std::make_unique<sim::CardControl>("card2");
  }
  testsupport::RuntimeDir dir_;
  std::unique_ptr<CardHarness> h_;
  // Declared last, so the control client is destroyed before the card it talks to.
  std::unique_ptr<sim::CardControl> control_;
};

TEST_P(Control, SilentAnswerAndLate) {
  // The next two commands get no answer at all; the third is answered normally.
  control_->silentFor(2);
  EXPECT_EQ(h_->command(CARD_CMD_QUERY_MODE, 100ms), 0);
  // The swallowed command is not carried out either: the following mode query still answers
  // firmware, not loader.
  EXPECT_EQ(h_->command(CARD_CMD_ENTER_LOADER, 100ms), 0);  // not done either
  EXPECT_EQ(h_->command(CARD_CMD_QUERY_MODE), CARD_ANS_MODE_FIRMWARE);

  // Each override replaces exactly one answer; the plain mode query afterwards gets the normal
  // answer again.
  control_->answerWith(0x55);
  EXPECT_EQ(h_->command(CARD_CMD_QUERY_MODE), 0x55);
  control_->answerWith(0xF1);
  EXPECT_EQ(h_->command(0x10), 0xF1) << "also for a byte the card would not answer";
  EXPECT_EQ(h_->command(CARD_CMD_QUERY_MODE), CARD_ANS_MODE_FIRMWARE);

  // The delay is in milliseconds: a 20 ms wait sees nothing, then answerOf waits for the late
  // answer.
  control_->lateBy(150);
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(h_->command(CARD_CMD_QUERY_MODE, 20ms), 0);
  EXPECT_EQ(h_->answerOf(), CARD_ANS_MODE_FIRMWARE);
  // 140 ms rather than 150 leaves room for timer jitter while still proving the answer was held
  // back.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 140ms);

  // Every byte the card received is logged, silenced and overridden ones included: seven commands
  // in all.
  EXPECT_EQ(control_->commandLog(),
            (std::vector<uint8_t>{CARD_CMD_QUERY_MODE, CARD_CMD_ENTER_LOADER, CARD_CMD_QUERY_MODE, CARD_CMD_QUERY_MODE,
                                  0x10, CARD_CMD_QUERY_MODE, CARD_CMD_QUERY_MODE}));
  // Clearing empties the log but leaves the card in firmware mode.
  control_->clear();
  EXPECT_TRUE(control_->commandLog().empty());
  EXPECT_EQ(control_->mode(), "firmware");
}

TEST_P(Control, RecordCountStatusPairAndTimeOutFlag) {
  // The forced record count is reported once: the request after the buffer is returned finds
  // nothing.
  control_->reportRecords(65);
  EXPECT_EQ(h_->command(CARD_CMD_RX_BUFFER_REQUEST), CARD_ANS_RX_BUFFER_A);
  EXPECT_EQ(h_->peek(TQ500_DPRAM_RX_COUNT_A), 65);
  EXPECT_EQ(h_->command(CARD_CMD_RX_BUFFER_DONE), CARD_ANS_RX_BUFFER_RETURNED);
  EXPECT_EQ(h_->command(CARD_CMD_RX_BUFFER_REQUEST), CARD_ANS_RX_EMPTY) << "only once";

  // The forced pair is written into the RAM at once, without a command, and survives
  // UPDATE_STATUS: the check byte stays 0x00 instead of the complement.
  control_->setStatusPair(0x12, 0x00);
  EXPECT_EQ(h_->peek(TQ500_DPRAM_STATUS), 0x12);
  EXPECT_EQ(h_->command(CARD_CMD_UPDATE_STATUS), CARD_ANS_STATUS_UPDATED);
  EXPECT_EQ(h_->peek(TQ500_DPRAM_STATUS_CHECK), 0x00);
  control_->clearStatusPair();
  EXPECT_EQ(h_->command(CARD_CMD_UPDATE_STATUS), CARD_ANS_STATUS_UPDATED);
  // After clearing, the card again writes a complementary pair, summing to 0xFF.
  EXPECT_EQ(uint8_t(h_->peek(TQ500_DPRAM_STATUS) + h_->peek(TQ500_DPRAM_STATUS_CHECK)), 0xFF);

  // The flag byte appears in the RAM at once, and clearing the transmit soft buffer resets it to
  // 0.
  control_->setTxTimeoutFlag(1);
  EXPECT_EQ(h_->peek(TQ500_DPRAM_TX_TIMEOUT), 1);
  EXPECT_EQ(h_->command(CARD_CMD_CLEAR_TX_SOFT_BUFFER), CARD_ANS_TX_SOFT_BUFFER_CLEARED);
  EXPECT_EQ(h_->peek(TQ500_DPRAM_TX_TIMEOUT), 0);
}

TEST_P(Control, DebugTextsOfAnyLengthAndAnyAnswerCode) {
  const std::string longText(150, 'x');
  // The byte at the date area serves as a sentinel just beyond the text area, to catch an overlong
  // text written past its end.
  const uint8_t dateBefore = h_->peek(TQ500_DPRAM_DATE_TIME);
  control_->emitDebugText("short one");
  // Exactly 100 characters, which still fits whole.
  control_->emitDebugText(std::string(100, 'y'));
  control_->emitDebugText(longText);
  control_->emitDebugText("");
  control_->emitAnswer(0xF2);
  control_->emitReply("ten bytes!");
  // The length field claims 513 while no data is given, so the reported length is independent of
  // the data.
  control_->emitReplyWithLength("", 513);

  auto e = h_->next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, "short one");
  e = h_->next();
  EXPECT_EQ(e->length, 100);
  EXPECT_EQ(e->data, std::string(100, 'y'));
  e = h_->next();
  EXPECT_EQ(e->length, 150);  // the PC is to ignore it
  EXPECT_EQ(h_->peek(TQ500_DPRAM_DATE_TIME), dateBefore) << "nothing written beyond the text area";
  e = h_->next();
  EXPECT_EQ(e->code, CARD_ANS_DEBUG_TEXT);
  // An empty text is still delivered as an event, with length 0.
  EXPECT_EQ(e->length, 0);
  e = h_->next();
  EXPECT_EQ(e->code, 0xF2);
  e = h_->next();
  EXPECT_EQ(e->code, CARD_ANS_COMMAND_REPLY);
  EXPECT_EQ(e->data, "ten bytes!");
  e = h_->next();
  EXPECT_EQ(e->code, CARD_ANS_COMMAND_REPLY);
  EXPECT_EQ(e->length, 513);
}

TEST_P(Control, RestartTimeDelaysTheModeAnswer) {
  // The restart time is in milliseconds; the reset's first answer still comes at once.
  control_->setRestartTime(300);
  const auto sent = std::chrono::steady_clock::now();
  h_->sendCommand(CARD_CMD_FIRMWARE_RESET);
  EXPECT_EQ(h_->answerOf(), CARD_ANS_FIRMWARE_RESET);
  EXPECT_EQ(control_->mode(), "restarting");
  // The mode query is dropped while restarting; the answer read next is the reset's mode answer,
  // not a reply to this query.
  EXPECT_EQ(h_->command(CARD_CMD_QUERY_MODE, 50ms), 0) << "a restarting card takes no command";
  EXPECT_EQ(h_->answerOf(), CARD_ANS_MODE_FIRMWARE);
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 290ms);
}

INSTANTIATE_TEST_SUITE_P(Kinds, Control, testing::Values(sim::BridgeKind::Direct9030, sim::BridgeKind::Strided),
                         [](const auto& info) { return simtest::kindName(info.param); });

// The knobs reach the card from another process, as a test beside the driver host would use them.
TEST(ControlAcrossProcesses, AnotherProcessMakesTheCardSpeak) {
  testsupport::RuntimeDir dir;
  // ready tells the child the card exists, since connecting earlier would throw; done tells the
  // parent both events were emitted.
  testsupport::Pipe ready, done;
  testsupport::Child child([&] {
    // Exit code 2 marks that the ready signal never arrived.
    if (!ready.await()) return 2;
    sim::CardControl control("card2");
    control.emitAnswer(0x77);
    control.emitDebugText("from afar");
    done.post();
    return 0;
  });
  // The child is forked before the harness creates the card's threads.
  ASSERT_TRUE(child.started());
  CardHarness h(simtest::cardConfig(sim::BridgeKind::Direct9030));
  h.skipPowerOn();
  ready.post();
  // Waiting for done before reading ensures both events were queued before next() is called.
  ASSERT_TRUE(done.await());
  EXPECT_EQ(child.wait(), 0);
  auto e = h.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 0x77);
  e = h.next();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->data, "from afar");
}

// Like the device endpoints, the control socket serves only processes of its own user.
TEST(ControlAcrossProcesses, ProcessOfAnotherUserIsRefused) {
  // Changing to another uid in the child needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another uid";
  testsupport::RuntimeDir dir;
  testsupport::Child child([](const std::string& socket) {  // forked before the card's threads
    // Drops to uid and gid 65534; the distinct exit codes 10, 11 and 12 tell in wait() which step
    // failed.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
    // A raw client: the control client would first insist on the runtime directory being its own.
    platform::UniqueFd fd = platform::connectUnix(socket);
    if (!fd) return 11;  // the file was not reachable
    // A control request that, if accepted, would make the card emit an event; the final check
    // relies on none appearing.
    const char line[] = "emit 119\n";
    (void)!::send(fd.get(), line, sizeof line - 1, MSG_NOSIGNAL);
    char answer[64];
    // A recv of 0 or an error means the server closed without answering, which is the success
    // case.
    return ::recv(fd.get(), answer, sizeof answer, 0) <= 0 ? 0 : 12;  // closed unanswered
  });
  CardHarness h(simtest::cardConfig(sim::BridgeKind::Direct9030));
  h.skipPowerOn();
  // Let the other user reach the socket file, so only the credential check stands in the way.
  const auto socket = dir.path() / "cards" / "card2" / "control.sock";
  // Gives search permission to every directory from the socket's parent up to and including the
  // runtime directory.
  for (auto p = socket.parent_path(); p != dir.path().parent_path(); p = p.parent_path()) chmod(p.c_str(), 0711);
  chmod(socket.c_str(), 0666);
  // The child is started only now, after the permissions allow it to reach the socket file.
  ASSERT_TRUE(child.start(socket.string()));
  EXPECT_EQ(child.wait(), 0);
  // Discards anything queued so far, so the following empty check concerns only the other user's
  // request.
  h.drain();
  EXPECT_FALSE(h.next(std::chrono::milliseconds(100)));  // the card never spoke
}

TEST(ControlWithoutCard, ConnectingFailsClearly) {
  testsupport::RuntimeDir dir;
  // A name with no card behind it fails in the constructor with runtime_error.
  EXPECT_THROW(sim::CardControl("nocard"), std::runtime_error);
}

}  // namespace
