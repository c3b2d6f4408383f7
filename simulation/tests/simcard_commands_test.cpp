// Every command of the card in both modes: the answer and what the card fills in the RAM.
#include <gtest/gtest.h>

#include <functional>

#include "card_configs.h"
#include "card_harness.h"
#include "card_layout.h"
#include "platform/tests/support/runtime_dir.h"
#include "simulation/card_control.h"

namespace {

using namespace std::chrono_literals;
using simtest::CardHarness;

// Baud code 6 (125 kbit/s), accept everything.
void configure(CardHarness& h) {
  // The two bytes after the baud code stay zero for a preset code; the "configure" row in
  // FirmwareModeAnswers fills them only when it picks CARD_BAUD_USER.
  h.pokeBytes(TQ500_DPRAM_BAUD_CONFIG, {CARD_BAUD_125K, 0, 0});
  h.pokeBytes(TQ500_DPRAM_ACCEPTANCE, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  // A fatal assertion in a helper returns only from this function, so a caller's later steps still
  // run after a failed configuration and may fail as a knock-on.
  ASSERT_EQ(h.command(CARD_CMD_CONFIG_CONTROLLER), CARD_ANS_CONFIG_OK);
}

// Each TEST_P below runs once for each bridge kind given to INSTANTIATE_TEST_SUITE_P at the end of
// the file, against a fresh card.
class Commands : public testing::TestWithParam<sim::BridgeKind> {
 protected:
  void SetUp() override {
    // A new harness for every test, so no card state carries over from one test to the next.
    h_ = std::make_unique<CardHarness>(simtest::cardConfig(GetParam()));
    // Every test begins after power-on, which is why the first row of FirmwareModeAnswers already
    // gets the firmware-mode answer.
    h_->skipPowerOn();
  }
  // Declared before h_, so the runtime directory exists before SetUp builds the card and is
  // destroyed only after the card is gone.
  testsupport::RuntimeDir dir_;
  std::unique_ptr<CardHarness> h_;
};

// One step of a command table: an optional setup, the command byte, the expected answer byte and
// an optional check of the RAM afterwards; null functions are skipped.
struct Row {
  const char* what;
  uint8_t command;
  std::function<void(CardHarness&)> before;
  uint8_t answer;
  std::function<void(CardHarness&)> after;
};

// The rows run in order against one card and share its state: "send unconfigured" fails only
// because "configure" comes later, "send while off" and "send again" reuse the frame left by
// "send", and "send after soft reset" fails because the soft reset undid the configuration.
TEST_P(Commands, FirmwareModeAnswers) {
  const Row rows[] = {
      {"mode", CARD_CMD_QUERY_MODE, nullptr, CARD_ANS_MODE_FIRMWARE, nullptr},
      {"run firmware while running", CARD_CMD_RUN_FIRMWARE, nullptr, CARD_ANS_MODE_FIRMWARE, nullptr},
      {"send unconfigured", CARD_CMD_SEND_MSG, [](auto& h) { h.pokeBytes(TQ500_DPRAM_TX_FRAME, {0x01, 0x24, 0x60, 0x55}); },
       CARD_ANS_TX_FAILED, nullptr},
      {"bad baud code", CARD_CMD_CONFIG_CONTROLLER, [](auto& h) { h.pokeBytes(TQ500_DPRAM_BAUD_CONFIG, {3, 0, 0}); },
       CARD_ANS_CONFIG_FAILED, nullptr},
      {"baud code 0", CARD_CMD_CONFIG_CONTROLLER, [](auto& h) { h.pokeBytes(TQ500_DPRAM_BAUD_CONFIG, {0, 0, 0}); },
       CARD_ANS_CONFIG_FAILED, nullptr},
      {"configure", CARD_CMD_CONFIG_CONTROLLER,
       [](auto& h) {
         // With the user baud code the two timing bytes are taken as given; the later row reading
         // register 7 expects 0x1C, the second of them.
         h.pokeBytes(TQ500_DPRAM_BAUD_CONFIG, {CARD_BAUD_USER, 0x03, 0x1C});
         // Distinct values make it visible which byte lands in which register: register 17 must
         // read back as 2, the second of these eight.
         h.pokeBytes(TQ500_DPRAM_ACCEPTANCE, {1, 2, 3, 4, 5, 6, 7, 8});
       },
       CARD_ANS_CONFIG_OK, nullptr},
      {"send", CARD_CMD_SEND_MSG, [](auto& h) { h.pokeBytes(TQ500_DPRAM_TX_FRAME, {0x01, 0x24, 0x60, 0x55}); },
       CARD_ANS_TX_OK, [](auto& h) { EXPECT_EQ(h.peek(TQ500_DPRAM_TX_TIMEOUT), 0); }},
      {"status", CARD_CMD_UPDATE_STATUS,
       [](auto& h) {
         // Status 0 and check 0xFF are preset so that the check afterwards can only pass if the
         // card rewrote both bytes.
         h.poke(TQ500_DPRAM_STATUS, 0);
         h.poke(TQ500_DPRAM_STATUS_CHECK, 0xFF);
       },
       CARD_ANS_STATUS_UPDATED,
       [](auto& h) {
         const uint8_t s = h.peek(TQ500_DPRAM_STATUS);
         EXPECT_NE(s, 0);
         // The check byte must be the ones' complement of the status, e.g. status 0x0C with check
         // 0xF3 sums to 0xFF.
         EXPECT_EQ(uint8_t(s + h.peek(TQ500_DPRAM_STATUS_CHECK)), 0xFF);
       }},
      {"read acceptance code register", CARD_CMD_READ_CONTROLLER_REG, [](auto& h) { h.poke(TQ500_DPRAM_REG_NUMBER, 17); },
       CARD_ANS_REG_VALUE, [](auto& h) { EXPECT_EQ(h.peek(TQ500_DPRAM_REG_VALUE), 2); }},
      {"read timing register", CARD_CMD_READ_CONTROLLER_REG, [](auto& h) { h.poke(TQ500_DPRAM_REG_NUMBER, 7); },
       CARD_ANS_REG_VALUE, [](auto& h) { EXPECT_EQ(h.peek(TQ500_DPRAM_REG_VALUE), 0x1C); }},
      {"write a register", CARD_CMD_WRITE_CONTROLLER_REG,
       [](auto& h) {
         // Register 13 is written here and read back by the next row, so this pair tests that a
         // written register keeps its value.
         h.poke(TQ500_DPRAM_REG_NUMBER, 13);
         h.poke(TQ500_DPRAM_REG_VALUE, 0x5A);
       },
       CARD_ANS_CONFIG_OK, nullptr},
      {"read it back", CARD_CMD_READ_CONTROLLER_REG, [](auto& h) { h.poke(TQ500_DPRAM_REG_NUMBER, 13); },
       CARD_ANS_REG_VALUE, [](auto& h) { EXPECT_EQ(h.peek(TQ500_DPRAM_REG_VALUE), 0x5A); }},
      {"status register", CARD_CMD_READ_CONTROLLER_REG, [](auto& h) { h.poke(TQ500_DPRAM_REG_NUMBER, 2); },
       CARD_ANS_REG_VALUE, [](auto& h) { EXPECT_EQ(h.peek(TQ500_DPRAM_REG_VALUE) & 0x02, 0); }},
      {"controller off", CARD_CMD_DISABLE_CONTROLLER, nullptr, CARD_ANS_CONTROLLER_SWITCHED, nullptr},
      {"send while off", CARD_CMD_SEND_MSG, nullptr, CARD_ANS_TX_FAILED, nullptr},
      {"controller on", CARD_CMD_ENABLE_CONTROLLER, nullptr, CARD_ANS_CONTROLLER_SWITCHED, nullptr},
      {"send again", CARD_CMD_SEND_MSG, nullptr, CARD_ANS_TX_OK, nullptr},
      {"rx request, nothing", CARD_CMD_RX_BUFFER_REQUEST, nullptr, CARD_ANS_RX_EMPTY, nullptr},
      {"rx done", CARD_CMD_RX_BUFFER_DONE, nullptr, CARD_ANS_RX_BUFFER_RETURNED, nullptr},
      {"clear buffer status", CARD_CMD_CLEAR_BUFFER_STATUS, nullptr, CARD_ANS_BUFFER_STATUS_CLEARED, nullptr},
      {"clear soft buffer", CARD_CMD_CLEAR_SOFT_BUFFER, nullptr, CARD_ANS_SOFT_BUFFER_CLEARED, nullptr},
      {"clear tx soft buffer", CARD_CMD_CLEAR_TX_SOFT_BUFFER, nullptr, CARD_ANS_TX_SOFT_BUFFER_CLEARED, nullptr},
      {"clear rx soft buffer", CARD_CMD_CLEAR_RX_SOFT_BUFFER, nullptr, CARD_ANS_RX_SOFT_BUFFER_CLEARED, nullptr},
      {"system messages off", CARD_CMD_SYSTEM_MSG_OFF, nullptr, CARD_ANS_SYSTEM_MSG_OK, nullptr},
      {"system messages on", CARD_CMD_SYSTEM_MSG_ON, nullptr, CARD_ANS_SYSTEM_MSG_OK, nullptr},
      {"end user program", CARD_CMD_END_USER_PROGRAM, nullptr, CARD_ANS_USER_PROGRAM_STOPPED, nullptr},
      {"run user program", CARD_CMD_RUN_USER_PROGRAM, nullptr, CARD_ANS_USER_PROGRAM_RUNNING, nullptr},
      {"date and time", CARD_CMD_SET_DATE_TIME,
       [](auto& h) { h.pokeBytes(TQ500_DPRAM_DATE_TIME, {0xEA, 0x07, 5, 17, 13, 45, 30}); },  // 2026-05-17 13:45:30
       CARD_ANS_DATE_TIME_OK, [](auto& h) { EXPECT_EQ(h.peek(TQ500_DPRAM_TX_TIMEOUT), 0); }},
      {"impossible date", CARD_CMD_SET_DATE_TIME,
       [](auto& h) { h.pokeBytes(TQ500_DPRAM_DATE_TIME, {0xEA, 0x07, 13, 17, 13, 45, 30}); },
       CARD_ANS_DATE_TIME_REFUSED, nullptr},
      {"loader command", CARD_CMD_LOAD_BEGIN, nullptr, CARD_ANS_LOAD_REFUSED, nullptr},
      {"firmware description", CARD_CMD_LOAD_GET_FW_INFO, nullptr, CARD_ANS_LOAD_REFUSED, nullptr},
      {"delete firmware", CARD_CMD_LOAD_DELETE_FW, nullptr, CARD_ANS_LOAD_REFUSED, nullptr},
      {"soft reset", CARD_CMD_SOFT_RESET, nullptr, CARD_ANS_SOFT_RESET_DONE, nullptr},
      {"send after soft reset", CARD_CMD_SEND_MSG, nullptr, CARD_ANS_TX_FAILED, nullptr},
  };
  for (const Row& r : rows) {
    // Tags any failure inside this iteration with the row's name, since all rows share the same
    // assertions.
    SCOPED_TRACE(r.what);
    if (r.before) r.before(*h_);
    // EXPECT rather than ASSERT, so one wrong answer does not stop the remaining rows, though
    // later rows may then fail as knock-ons.
    EXPECT_EQ(h_->command(r.command), r.answer);
    if (r.after) r.after(*h_);
  }
  // 0x42 is no command; a result of 0 stands for no answer within the 200 ms wait, the same way
  // the loader test below checks silence.
  EXPECT_EQ(h_->command(0x42, 200ms), 0) << "no such command";
}

TEST_P(Commands, LoaderModeAnswers) {
  // Fatal, because every row below assumes the card is in loader mode.
  ASSERT_EQ(h_->command(CARD_CMD_ENTER_LOADER), CARD_ANS_MODE_LOADER);
  // Entering the loader also queues a debug text after the mode answer; next() fetches that
  // following event.
  auto text = h_->next();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->code, CARD_ANS_DEBUG_TEXT);
  EXPECT_NE(text->data.find("loader"), std::string::npos);

  const Row rows[] = {
      {"mode", CARD_CMD_QUERY_MODE, nullptr, CARD_ANS_MODE_LOADER, nullptr},
      {"enter again", CARD_CMD_ENTER_LOADER, nullptr, CARD_ANS_MODE_LOADER, nullptr},
      {"loader reset", CARD_CMD_LOAD_RESET, nullptr, CARD_ANS_MODE_LOADER, nullptr},
      {"system messages", CARD_CMD_SYSTEM_MSG_ON, nullptr, CARD_ANS_SYSTEM_MSG_REFUSED, nullptr},
      {"user program", CARD_CMD_RUN_USER_PROGRAM, nullptr, CARD_ANS_USER_PROGRAM_STOPPED, nullptr},
      {"end user program", CARD_CMD_END_USER_PROGRAM, nullptr, CARD_ANS_USER_PROGRAM_STOPPED, nullptr},
      {"date", CARD_CMD_SET_DATE_TIME,
       [](auto& h) { h.pokeBytes(TQ500_DPRAM_DATE_TIME, {0xD0, 0x07, 1, 1, 0, 0, 0}); }, CARD_ANS_DATE_TIME_OK, nullptr},
      {"description", CARD_CMD_LOAD_GET_FW_INFO, nullptr, CARD_ANS_LOAD_FW_INFO,
       [](auto& h) {
         // The first two bytes of the RAM hold the description's length, which must match
         // sizeof(FirmwareInfo).
         EXPECT_EQ(h.peek16(0), sizeof(FirmwareInfo));
         // Thirteen bytes are read after the length field but only the first 11 are compared, so
         // whatever follows the name in them goes unchecked.
         auto name = h.peekBytes(2, 13);
         EXPECT_EQ(std::string(name.begin(), name.begin() + 11), "TQ500FW.EXE");
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.before) r.before(*h_);
    EXPECT_EQ(h_->command(r.command), r.answer);
    if (r.after) r.after(*h_);
  }
  // The CAN port, cyclic messages and user commands need the firmware: no answer.
  for (uint8_t c : {CARD_CMD_SEND_MSG, CARD_CMD_UPDATE_STATUS, CARD_CMD_RX_BUFFER_REQUEST, CARD_CMD_CONFIG_CONTROLLER,
                    CARD_CMD_ADD_CYCLIC, CARD_CMD_SOFT_RESET, CARD_CMD_READ_CONTROLLER_REG, CARD_CMD_USER_COMMAND}) {
    // Each firmware-only command gets just 100 ms; printing the byte in hex shows which one
    // answered when it should have stayed silent.
    EXPECT_EQ(h_->command(c, 100ms), 0) << std::hex << int(c);
  }
  // Leaving the loader is checked twice: by the command's own answer and by a separate mode query.
  EXPECT_EQ(h_->command(CARD_CMD_RUN_FIRMWARE), CARD_ANS_MODE_FIRMWARE);
  EXPECT_EQ(h_->command(CARD_CMD_QUERY_MODE), CARD_ANS_MODE_FIRMWARE);
}

// A firmware reset answers FE at once and the mode soon after, then the start text.
TEST_P(Commands, FirmwareResetAnswersTwice) {
  // Configured first, so that the final send failing shows the reset threw the configuration away.
  configure(*h_);
  // Taken before sending, so the measured gap covers the whole time from command to second answer.
  const auto sent = std::chrono::steady_clock::now();
  // sendCommand rather than command, because this command yields several events that are then
  // taken one by one with next().
  h_->sendCommand(CARD_CMD_FIRMWARE_RESET);
  auto first = h_->next();
  auto second = h_->next();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->code, CARD_ANS_FIRMWARE_RESET);
  EXPECT_EQ(second->code, CARD_ANS_MODE_FIRMWARE);
  // The mode answer must come at least 15 ms after the command, not together with the first
  // answer.
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 15ms);
  auto text = h_->next();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->code, CARD_ANS_DEBUG_TEXT);
  EXPECT_EQ(text->data, "TQ500 firmware TQ500FW.EXE started\r\n");
  // The controller starts unconfigured.
  EXPECT_EQ(h_->command(CARD_CMD_SEND_MSG), CARD_ANS_TX_FAILED);
}

TEST_P(Commands, UserCommandsAreAnsweredInText) {
  struct {
    std::string command;
    std::string reply;
  } cases[] = {{"echo hello card", "hello card"},
               {"help", "commands: help, echo <text>, time, status, irq <n>"},
               {"frobnicate now", "unknown command: frobnicate"},
               {"", "empty command"},
               {"irq 300", "irq needs a code 0 to 255"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    // The length is written separately from the text, so the empty case sends length 0 and gets
    // "empty command".
    h_->poke16(TQ500_DPRAM_USER_CMD_LEN, uint16_t(c.command.size()));
    h_->pokeBytes(TQ500_DPRAM_USER_CMD_DATA, std::vector<uint8_t>(c.command.begin(), c.command.end()));
    h_->sendCommand(CARD_CMD_USER_COMMAND);
    // Each user command yields two events: first a debug text, then the command reply.
    auto text = h_->next();
    auto reply = h_->next();
    ASSERT_TRUE(text && reply);
    EXPECT_EQ(text->code, CARD_ANS_DEBUG_TEXT);
    EXPECT_EQ(text->data, c.reply + "\r\n");  // a line of its own; the reply itself has no line end
    EXPECT_EQ(reply->code, CARD_ANS_COMMAND_REPLY);
    EXPECT_EQ(reply->data, c.reply);
  }
}

TEST_P(Commands, IrqCommandSendsTheCodeAfterTheReply) {
  // The code is given in hex; the reply echoes it in decimal (0x42 is 66).
  const std::string command = "irq 0x42";
  h_->poke16(TQ500_DPRAM_USER_CMD_LEN, uint16_t(command.size()));
  h_->pokeBytes(TQ500_DPRAM_USER_CMD_DATA, std::vector<uint8_t>(command.begin(), command.end()));
  h_->sendCommand(CARD_CMD_USER_COMMAND);
  EXPECT_EQ(h_->next()->code, CARD_ANS_DEBUG_TEXT);
  auto reply = h_->next();
  EXPECT_EQ(reply->code, CARD_ANS_COMMAND_REPLY);
  EXPECT_EQ(reply->data, "irq 66");
  // The requested code itself then arrives as a third event, after the reply; here it is the same
  // byte that FirmwareModeAnswers shows is no command.
  EXPECT_EQ(h_->next()->code, 0x42);
}

TEST_P(Commands, TimeAndStatusDescribeTheCard) {
  // Configured at 125 kbit/s, which the "status" reply must report below.
  configure(*h_);
  h_->pokeBytes(TQ500_DPRAM_DATE_TIME, {0xEA, 0x07, 5, 17, 13, 45, 30});
  ASSERT_EQ(h_->command(CARD_CMD_SET_DATE_TIME), CARD_ANS_DATE_TIME_OK);
  // Each literal is copied into a std::string so that the comparison with "time" below compares
  // text, not pointers.
  for (const std::string command : {"time", "status"}) {
    h_->poke16(TQ500_DPRAM_USER_CMD_LEN, uint16_t(command.size()));
    h_->pokeBytes(TQ500_DPRAM_USER_CMD_DATA, std::vector<uint8_t>(command.begin(), command.end()));
    h_->sendCommand(CARD_CMD_USER_COMMAND);
    auto text = h_->next();
    auto reply = h_->next();
    ASSERT_TRUE(text && reply);
    // A long reply's debug text is cut so that its line end still fits the 100 characters.
    const std::string line = reply->data.substr(0, TQ500_DPRAM_DEBUG_TEXT_MAX - 2) + "\r\n";
    EXPECT_EQ(text->data, line);
    EXPECT_LE(text->data.size(), TQ500_DPRAM_DEBUG_TEXT_MAX);
    if (command == "time") {
      // rfind with position 0 only matches at the start, so this is a starts-with test on the set
      // date.
      EXPECT_EQ(reply->data.rfind("2026-05-17 + 0 days 13:45:", 0), 0u) << reply->data;
    } else {
      EXPECT_NE(reply->data.find("controller on at 125000 bit/s"), std::string::npos) << reply->data;
    }
  }
}

TEST_P(Commands, SystemMessagesOffSilenceTheCardsOwnTexts) {
  // Only the card's own debug texts go quiet; the reply to the user command still comes.
  ASSERT_EQ(h_->command(CARD_CMD_SYSTEM_MSG_OFF), CARD_ANS_SYSTEM_MSG_OK);
  const std::string command = "echo quiet";
  h_->poke16(TQ500_DPRAM_USER_CMD_LEN, uint16_t(command.size()));
  h_->pokeBytes(TQ500_DPRAM_USER_CMD_DATA, std::vector<uint8_t>(command.begin(), command.end()));
  h_->sendCommand(CARD_CMD_USER_COMMAND);
  // The first event after the command is already the reply, so no debug text came before it.
  EXPECT_EQ(h_->next()->code, CARD_ANS_COMMAND_REPLY);
}

// The name generator gives each instance a readable suffix from the bridge kind instead of a
// running number.
INSTANTIATE_TEST_SUITE_P(Kinds, Commands, testing::Values(sim::BridgeKind::Direct9030, sim::BridgeKind::Strided),
                         [](const auto& info) { return simtest::kindName(info.param); });

}  // namespace
