// Raw RAM access within the window limits, raw command bytes, user commands and their replies,
// the user-interrupt path, debug texts and the user program, through tq500drv.
#include "card_layout.h"
#include "tq500.h"
#include "card-driver/tests/card_fixture.h"
#include "platform/named_event.h"

namespace drvtest {
namespace {

class MemoryCommands : public CardFixture {
 protected:
  void SetUp() override {
    CardFixture::SetUp();
    activate();
    control->clear();
  }
  std::vector<uint8_t> le(uint32_t v, int n) {
    std::vector<uint8_t> r;
    for (int i = 0; i < n; ++i) r.push_back(uint8_t(v >> 8 * i));
    return r;
  }
  std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }
  Reply fetchReply(uint32_t capacity = 513) { return card->call(IOCTL_TQ500_RECEIVE_CMD, {1}, capacity); }
  void sendCommand(const std::string& text) {
    std::vector<uint8_t> req = {1};
    req.insert(req.end(), text.begin(), text.end());
    ASSERT_EQ(card->result(IOCTL_TQ500_SEND_CMD, req), 0);
  }
};

TEST_P(MemoryCommands, RawAccessRoundTrips) {
  // Byte, word and double word; the word at 0x07FF crosses a strided window.
  ASSERT_EQ(card->result(IOCTL_TQ500_DPRAM_WRITE_BYTE, cat(le(1, 2), cat(le(0x0123, 2), le(0x5A, 2)))), 0);
  EXPECT_EQ(card->call(IOCTL_TQ500_DPRAM_READ_BYTE, cat(le(1, 2), le(0x0123, 2)), 1).bytes, bytes({0x5A}));
  ASSERT_EQ(card->result(IOCTL_TQ500_DPRAM_WRITE_WORD, cat(le(1, 2), cat(le(0x07FF, 2), le(0xBEEF, 2)))), 0);
  EXPECT_EQ(card->call(IOCTL_TQ500_DPRAM_READ_WORD, cat(le(1, 2), le(0x07FF, 2)), 2).bytes, bytes({0xEF, 0xBE}));
  EXPECT_EQ(card->call(IOCTL_TQ500_DPRAM_READ_BYTE, cat(le(1, 2), le(0x0800, 2)), 1).bytes, bytes({0xBE}));
  ASSERT_EQ(card->result(IOCTL_TQ500_DPRAM_WRITE_DWORD, cat(le(1, 4), cat(le(0x1000, 4), le(0x11223344, 4)))), 0);
  EXPECT_EQ(card->call(IOCTL_TQ500_DPRAM_READ_DWORD, cat(le(1, 4), le(0x1000, 4)), 4).bytes,
            bytes({0x44, 0x33, 0x22, 0x11}));

  std::vector<uint8_t> block(1000);
  for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
  ASSERT_EQ(card->result(IOCTL_TQ500_DPRAM_WRITE_BLOCK, cat(cat({1}, le(6000, 2)), block)), 0);
  EXPECT_EQ(card->call(IOCTL_TQ500_DPRAM_READ_BLOCK, cat(cat({1}, le(6000, 2)), le(1000, 2)), 1000).bytes, block);
  Reply empty = card->call(IOCTL_TQ500_DPRAM_READ_BLOCK, cat(cat({1}, le(6000, 2)), le(0, 2)), 1);
  EXPECT_TRUE(empty.ok);
  EXPECT_TRUE(empty.bytes.empty());
}

TEST_P(MemoryCommands, AccessesBeyondTheLimitsAreRefusedUntouched) {
  ASSERT_EQ(card->result(IOCTL_TQ500_DPRAM_WRITE_BYTE, cat(le(1, 2), cat(le(0x1FF0, 2), le(0x77, 2)))), 0);
  // What window 0 of a strided board would reach instead of the mailbox.
  ASSERT_EQ(card->result(IOCTL_TQ500_DPRAM_WRITE_BYTE, cat(le(1, 2), cat(le(0x0800, 2), le(0x66, 2)))), 0);
  ASSERT_EQ(card->result(IOCTL_TQ500_DPRAM_WRITE_BYTE, cat(le(1, 2), cat(le(0x17FF, 2), le(0x55, 2)))), 0);
  struct Row {
    const char* name;
    uint32_t code;
    std::vector<uint8_t> in;
    uint32_t out;
  };
  std::vector<Row> rows = {
      {"ByteOutsideTheRam", IOCTL_TQ500_DPRAM_READ_BYTE, cat(le(1, 2), le(0x2000, 2)), 1},
      {"WordOverTheEnd", IOCTL_TQ500_DPRAM_READ_WORD, cat(le(1, 2), le(0x1FFF, 2)), 2},
      {"DwordOverTheEnd", IOCTL_TQ500_DPRAM_READ_DWORD, cat(le(1, 4), le(0x1FFD, 4)), 4},
      {"DwordAddressAbove16Bits", IOCTL_TQ500_DPRAM_READ_DWORD, cat(le(1, 4), le(0x10000, 4)), 4},
      {"WindowTwo", IOCTL_TQ500_DPRAM_READ_BYTE, cat(le(2, 2), le(0x0010, 2)), 1},
      {"WindowNine", IOCTL_TQ500_DPRAM_WRITE_BYTE, cat(le(9, 2), cat(le(0x0010, 2), le(1, 2))), 1},
      {"WindowAbove8Bits", IOCTL_TQ500_DPRAM_WRITE_WORD, cat(le(0x101, 2), cat(le(0x1FF0, 2), le(1, 2))), 1},
      {"BlockWriteOverTheEnd", IOCTL_TQ500_DPRAM_WRITE_BLOCK, cat(cat({1}, le(0x1FEF, 2)), std::vector<uint8_t>(18, 0)), 1},
      {"BlockReadLongerThanTheReply", IOCTL_TQ500_DPRAM_READ_BLOCK, cat(cat({1}, le(0x1000, 2)), le(100, 2)), 99},
      {"BlockReadOverTheEnd", IOCTL_TQ500_DPRAM_READ_BLOCK, cat(cat({1}, le(0x1FF0, 2)), le(0x20, 2)), 0x20},
      {"CommandOver512Bytes", IOCTL_TQ500_SEND_CMD, std::vector<uint8_t>(514, 'x'), 1},
      {"LoaderBlockOver8190Bytes", IOCTL_TQ500_LOAD_BLOCK, std::vector<uint8_t>(8191, 0), 1},
      {"ResetThroughWindowTwo", IOCTL_TQ500_RESET_PORT, {2}, 1},
      {"RamThroughWindowZero", IOCTL_TQ500_DPRAM_WRITE_BYTE, cat(le(0, 2), cat(le(0x1000, 2), le(1, 2))), 1},
      {"CommandThroughWindowZero", IOCTL_TQ500_INTERRUPT_CARD, {0, 0x42}, 1},
      {"ResetThroughWindowZero", IOCTL_TQ500_RESET_PORT, {0}, 1},
  };
  // A strided board's window 0 holds its control registers (byte 8: the latch clear).
  if (GetParam() == "strided")
    rows.push_back({"StridedLatchClear", IOCTL_TQ500_DPRAM_WRITE_BYTE, cat(le(0, 2), cat(le(2, 2), le(0xFF, 2))), 1});
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Reply r = card->call(row.code, row.in, row.out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(r.bytes.empty());
  }
  EXPECT_EQ(takeLog(), bytes({}));  // no command reached the card
  EXPECT_EQ(card->call(IOCTL_TQ500_DPRAM_READ_BYTE, cat(le(1, 2), le(0x1FF0, 2)), 1).bytes, bytes({0x77}));
  EXPECT_EQ(card->call(IOCTL_TQ500_DPRAM_READ_BYTE, cat(le(1, 2), le(0x0800, 2)), 1).bytes, bytes({0x66}));
  EXPECT_EQ(card->call(IOCTL_TQ500_DPRAM_READ_BYTE, cat(le(1, 2), le(0x17FF, 2)), 1).bytes, bytes({0x55}));
  // The largest of each still passes.
  EXPECT_TRUE(card->call(IOCTL_TQ500_DPRAM_READ_WORD, cat(le(1, 2), le(0x1FFE, 2)), 2).ok);
  EXPECT_TRUE(card->call(IOCTL_TQ500_DPRAM_READ_BLOCK, cat(cat({1}, le(0x1000, 2)), le(100, 2)), 100).ok);
}

TEST_P(MemoryCommands, RawCommandByteReachesTheCard) {
  EXPECT_EQ(card->result(IOCTL_TQ500_INTERRUPT_CARD, {1, 0x42}), 0);
  EXPECT_TRUE(eventually([&] { return control->commandLog() == bytes({0x42}); }));
}

// A raw command waits for nothing: the answer its write raised is taken by the request's thread as
// the request ends. The card has a code right behind that answer, and the line comes up again
// while that thread's deferred routine switches the interrupt back on: it must be serviced too,
// with no further request to the card.
TEST_P(MemoryCommands, ALineRaisedAgainAsTheRequestTakesItsOwnIsServiced) {
  auto userEvent = platform::NamedEvent::createOrOpen("Global\\TQ500UserI00", platform::EventKind::Notification, false);
  ASSERT_TRUE(userEvent);
  EXPECT_EQ(card->result(IOCTL_TQ500_INSTALL_USER_ISR, {0}), 0);
  ASSERT_TRUE(cardQuiet());
  control->followAnswerWith(0x42);
  EXPECT_EQ(card->result(IOCTL_TQ500_INTERRUPT_CARD, {1, CARD_CMD_QUERY_MODE}), 0);
  EXPECT_TRUE(userEvent->wait(10000)) << "the second interrupt stayed parked";
  EXPECT_EQ(card->result(IOCTL_TQ500_GET_USER_INT_COUNT), 1);
  EXPECT_EQ(card->result(IOCTL_TQ500_READ_USER_INT_TYPE), 0x42);
}

TEST_P(MemoryCommands, CommandReplies) {
  EXPECT_EQ(fetchReply().bytes, bytes({26}));
  sendCommand("echo 0123456789");
  Reply r;
  ASSERT_TRUE(eventually([&] { return (r = fetchReply()).bytes.size() > 1; }));
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), std::string("\0" "0123456789", 11));
  EXPECT_EQ(fetchReply().bytes, bytes({26}));

  // Too small a buffer gives the reply up.
  sendCommand("echo 0123456789");
  ASSERT_TRUE(eventually([&] { return (r = fetchReply(5)).bytes != bytes({26}); }));
  EXPECT_EQ(r.bytes, bytes({25}));
  EXPECT_EQ(fetchReply().bytes, bytes({26}));

  // A cleared reply is gone.
  sendCommand("echo abc");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(card->result(IOCTL_TQ500_CLEAR_RECEIVE_CMD, {1}), 0);
  EXPECT_EQ(fetchReply().bytes, bytes({26}));

  // The longest command is taken; the length word of a command of only the window byte is 0.
  std::vector<uint8_t> longest(513, ' ');
  longest[0] = 1;
  EXPECT_EQ(card->result(IOCTL_TQ500_SEND_CMD, longest), 0);
  EXPECT_EQ(card->result(IOCTL_TQ500_SEND_CMD, {1}), 0);
  EXPECT_EQ(card->call(IOCTL_TQ500_DPRAM_READ_WORD, {1, 0, 0x5A, 0x1D}, 2).bytes, bytes({0, 0}));
}

TEST_P(MemoryCommands, RepliesNeverMix) {
  // Replies of two lengths arrive while they are fetched: every reply fetched is whole. Each
  // command is written only once the card has taken the one before: a command written over one
  // the card has not read yet is read half old, half new, and so is its reply.
  int whole = 0;
  auto fetchAndCheck = [&] {
    Reply r = fetchReply();
    if (r.bytes.size() <= 1) return false;
    std::string s(r.bytes.begin() + 1, r.bytes.end());
    EXPECT_TRUE(s == "bb" || s == std::string(40, 'A')) << s;
    ++whole;
    return true;
  };
  for (int i = 0; i < 40; ++i) {
    sendCommand(i % 2 ? "echo AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA" : "echo bb");
    ASSERT_TRUE(eventually([&] { return control->commandLog().size() == size_t(i + 1); }));
    for (int k = 0; k < 5; ++k) fetchAndCheck();
  }
  EXPECT_TRUE(eventually(fetchAndCheck) || whole > 0);
  EXPECT_GT(whole, 0);
}

TEST_P(MemoryCommands, UserInterruptPath) {
  auto userEvent = platform::NamedEvent::createOrOpen("Global\\TQ500UserI00", platform::EventKind::Notification, false);
  ASSERT_TRUE(userEvent);
  EXPECT_EQ(card->result(IOCTL_TQ500_INSTALL_USER_ISR, {0}), 0);
  EXPECT_EQ(card->result(IOCTL_TQ500_INSTALL_USER_ISR, {0}), 1);
  EXPECT_EQ(card->result(IOCTL_TQ500_GET_USER_INT_COUNT), 0);
  EXPECT_EQ(card->result(IOCTL_TQ500_READ_USER_INT_TYPE), 0);

  for (uint8_t code : {0x42, 0x00, 0xF2}) control->emitAnswer(code);
  EXPECT_TRUE(userEvent->wait(5000));
  ASSERT_TRUE(eventually([&] { return card->result(IOCTL_TQ500_GET_USER_INT_COUNT) == 3; }));
  EXPECT_EQ(card->result(IOCTL_TQ500_READ_USER_INT_TYPE), 0x42);
  EXPECT_EQ(card->result(IOCTL_TQ500_READ_USER_INT_TYPE), 0x00);
  EXPECT_EQ(card->result(IOCTL_TQ500_READ_USER_INT_TYPE), 0xF2);
  EXPECT_EQ(card->result(IOCTL_TQ500_GET_USER_INT_COUNT), 0);

  // A full queue of 256 codes reads 255, never 0. (Answers that follow each other too closely
  // may replace one another, so more than 256 are offered.)
  ASSERT_TRUE(eventually([&] {
    for (int i = 0; i < 50; ++i) control->emitAnswer(uint8_t(i));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return card->result(IOCTL_TQ500_GET_USER_INT_COUNT) == 255;
  })) << int(card->result(IOCTL_TQ500_GET_USER_INT_COUNT));
  ASSERT_TRUE(cardQuiet());  // the card still holds answers it was given: all of them filed first
  EXPECT_EQ(card->result(IOCTL_TQ500_GET_USER_INT_COUNT), 255);
  EXPECT_EQ(card->result(IOCTL_TQ500_CLEAR_RECEIVE_CMD, {1}), 0);
  EXPECT_EQ(card->result(IOCTL_TQ500_GET_USER_INT_COUNT), 0);

  // A reply is queued as 0xD1.
  sendCommand("echo x");
  ASSERT_TRUE(eventually([&] { return card->result(IOCTL_TQ500_GET_USER_INT_COUNT) >= 1; }));
  EXPECT_EQ(card->result(IOCTL_TQ500_READ_USER_INT_TYPE), 0xD1);

  Reply removed = card->call(IOCTL_TQ500_REMOVE_USER_ISR, {0}, 1);
  EXPECT_TRUE(removed.ok);
  EXPECT_TRUE(removed.bytes.empty());
  control->emitAnswer(0x43);
  ASSERT_TRUE(cardQuiet());
  EXPECT_EQ(card->result(IOCTL_TQ500_READ_USER_INT_TYPE), 0);  // dropped without a callback
}

TEST_P(MemoryCommands, DebugTextsAndNoOperation) {
  // Everything queued up to a text of our own. The direct board lets the card's interrupt through
  // only once the interrupt is installed, after the standing answer was discarded, so its
  // start-up text comes first. The strided board's activation switches the interrupt on before it
  // discards the standing answer: the start-up text may be posted in between and discarded.
  control->emitDebugText("mark");
  std::vector<std::string> texts;
  ASSERT_TRUE(eventually([&] {
    Reply t = card->call(IOCTL_TQ500_GET_DEBUG_TEXT, {}, 102);
    if (!t.bytes.empty()) texts.emplace_back(t.bytes.begin(), t.bytes.end() - 1);
    return !texts.empty() && texts.back() == "mark";
  }));
  if (GetParam() == "strided") {
    EXPECT_LE(texts.size(), 2u);
  } else {
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_NE(texts[0].find("started"), std::string::npos) << texts[0];
  }
  Reply none = card->call(IOCTL_TQ500_GET_DEBUG_TEXT, {}, 102);
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.bytes.empty());
  control->emitDebugText(std::string(100, 'd'));
  control->emitDebugText(std::string(101, 'e'));  // too long: dropped
  control->emitDebugText("");
  Reply t;
  ASSERT_TRUE(eventually([&] { return !(t = card->call(IOCTL_TQ500_GET_DEBUG_TEXT, {}, 102)).bytes.empty(); }));
  EXPECT_EQ(t.bytes.size(), 101u);
  EXPECT_EQ(t.bytes[100], 0);
  ASSERT_TRUE(eventually([&] { return !(t = card->call(IOCTL_TQ500_GET_DEBUG_TEXT, {}, 102)).bytes.empty(); }));
  EXPECT_EQ(t.bytes, bytes({0}));

  Reply nop = card->call(IOCTL_TQ500_NO_OPERATION, {}, 1);
  EXPECT_TRUE(nop.ok);
  EXPECT_TRUE(nop.bytes.empty());
}

TEST_P(MemoryCommands, UserProgram) {
  struct Row {
    uint32_t code;
    void (*arrange)(sim::CardControl&);
    uint8_t result;
  } rows[] = {
      {IOCTL_TQ500_RUN_USER_PROGRAM, [](sim::CardControl&) {}, 0},
      {IOCTL_TQ500_RUN_USER_PROGRAM, [](sim::CardControl& c) { c.answerWith(CARD_ANS_USER_PROGRAM_STOPPED); }, 27},
      {IOCTL_TQ500_RUN_USER_PROGRAM, [](sim::CardControl& c) { c.silentFor(1); }, 23},
      {IOCTL_TQ500_END_USER_PROGRAM, [](sim::CardControl&) {}, 0},
      {IOCTL_TQ500_END_USER_PROGRAM, [](sim::CardControl& c) { c.answerWith(CARD_ANS_USER_PROGRAM_RUNNING); }, 27},
      {IOCTL_TQ500_END_USER_PROGRAM, [](sim::CardControl& c) { c.answerWith(0x00); }, 23},
  };
  for (const auto& row : rows) {
    control->clear();
    row.arrange(*control);
    EXPECT_EQ(card->result(row.code, {1}), row.result);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MemoryCommands, kBothKinds, kindName);

// The strided bridge may drop the write of the command byte: the driver writes it again until it
// reads back, and a command that never does is reported instead of taken for sent.
class LostCommandWrites : public MemoryCommands {};

TEST_P(LostCommandWrites, ACommandStandsAfterLostWritesAndIsTakenOnce) {
  control->loseCommandWrites(3);
  EXPECT_EQ(card->result(IOCTL_TQ500_INTERRUPT_CARD, {1, 0x42}), TQ500_RESULT_SUCCESS);
  EXPECT_TRUE(eventually([&] { return !control->commandLog().empty(); }));
  EXPECT_EQ(control->commandLog(), bytes({0x42}));
}

TEST_P(LostCommandWrites, ACommandThatNeverStandsIsReported) {
  control->loseCommandWrites(1000000);
  // Sent without an answer to wait for: before, these gave 0 as if the card had the command.
  EXPECT_EQ(card->result(IOCTL_TQ500_INTERRUPT_CARD, {1, 0x42}), TQ500_RESULT_NO_ANSWER);
  EXPECT_EQ(card->result(IOCTL_TQ500_SEND_CMD, {1, 'x'}), TQ500_RESULT_NO_ANSWER);
  // A command with an answer, and the receive-buffer request that polls for its answer.
  EXPECT_EQ(card->call(IOCTL_TQ500_CHECK_186_MODE, {}, 2).bytes, bytes({TQ500_RESULT_NO_ANSWER, 0}));
  EXPECT_EQ(card->call(IOCTL_TQ500_RX_MSG_COUNT, {1}, 3).bytes, bytes({TQ500_RESULT_NO_ANSWER, 0, 0}));
  EXPECT_TRUE(control->commandLog().empty());

  control->clear();  // the bridge takes writes again
  EXPECT_EQ(card->result(IOCTL_TQ500_INTERRUPT_CARD, {1, 0x42}), TQ500_RESULT_SUCCESS);
  EXPECT_TRUE(eventually([&] { return control->commandLog() == bytes({0x42}); }));
}

INSTANTIATE_TEST_SUITE_P(Kinds, LostCommandWrites, ::testing::Values(std::string("strided")), kindName);

}  // namespace
}  // namespace drvtest
