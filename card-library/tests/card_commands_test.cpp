// Interrupt codes, command packets and their replies, the user callback and the user program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "card-library/tests/card_case.h"
#include "card-library/tests/child_process.h"
#include "card-library/tests/test_support.h"
#include "platform/named_event.h"
#include "platform/tests/support/eventually.h"
#include "tq500.h"
#include "tq500_ioctl.h"

namespace tq500test {
namespace {

using namespace tq500;
using Data = std::vector<uint8_t>;

// Adds nothing to RuntimeDirTest; each test scripts its fake card through CardCase or, where the
// parent must act during the run, by hand.
class CardCommandsTest : public RuntimeDirTest {};

TEST_F(CardCommandsTest, InterruptCodesAndCommandLengths) {
  CardCase c([] {
    // Code 223 goes to the driver as port 1 followed by the code. Code 224 returns 25 and port 2
    // returns 4, and neither sends a request, as the count at the end shows.
    EXPECT_EQ(TQ500_DPRAMInttToTQ500(0, 1, 223), 0);
    EXPECT_EQ(TQ500_DPRAMInttToTQ500(0, 1, 224), 25);
    EXPECT_EQ(TQ500_DPRAMInttToTQ500(0, 2, 1), 4);

    std::vector<uint8_t> command(513);
    for (size_t i = 0; i < command.size(); ++i) command[i] = static_cast<uint8_t>(i);
    // Only 1 to 512 bytes pass: 513 and 0 are refused with 25 before any request, and the one-byte
    // command reaches a card that refuses it, which gives 2.
    EXPECT_EQ(TQ500_SendCmd(0, 1, command.data(), 512), 0);
    EXPECT_EQ(TQ500_SendCmd(0, 1, command.data(), 513), 25);
    EXPECT_EQ(TQ500_SendCmd(0, 1, command.data(), 0), 25);
    EXPECT_EQ(TQ500_SendCmd(0, 1, command.data(), 1), 2);
  });
  // The request carries the port first, then the command bytes, which wrap at 256: 1, 0, 1, ...,
  // 255, 0, 1, ... for 513 bytes in all.
  Data longest = {1};
  for (size_t i = 0; i < 512; ++i) longest.push_back(static_cast<uint8_t>(i));
  c.card().expect(IOCTL_TQ500_INTERRUPT_CARD, {1, 223}, Bytes({0}));
  c.card().expect(IOCTL_TQ500_SEND_CMD, longest, Bytes({0}));
  c.card().expect(IOCTL_TQ500_SEND_CMD, {1, 0}, Refused());
  c.run();
  EXPECT_EQ(c.card().count(IOCTL_TQ500_INTERRUPT_CARD), 1u);
  EXPECT_EQ(c.card().count(IOCTL_TQ500_SEND_CMD), 2u);
}

TEST_F(CardCommandsTest, CommandReplies) {
  CardCase c([] {
    uint8_t buffer[512] = {};
    // 0x7777 is a sentinel that survives every call whose reply brings no data, so the checks show
    // that length is written only on a success with bytes.
    uint16_t length = 0x7777;
    EXPECT_EQ(TQ500_ReceiveCmd(0, 1, buffer, &length), 26);  // none waiting
    EXPECT_EQ(length, 0x7777);
    EXPECT_EQ(TQ500_ReceiveCmd(0, 1, buffer, &length), 25);  // too long, dropped by the driver
    EXPECT_EQ(length, 0x7777);
    EXPECT_EQ(TQ500_ReceiveCmd(0, 1, buffer, &length), 0);
    EXPECT_EQ(length, 10);
    // Eleven bytes are compared so that the 0 at index 10 shows nothing past the 10 reply bytes
    // was written; the reply's first byte, the status, is not copied.
    EXPECT_EQ(Data(buffer, buffer + 11), (Data{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0}));
    EXPECT_EQ(TQ500_ReceiveCmd(0, 1, buffer, &length), 0);  // the longest reply
    EXPECT_EQ(length, 512);
    EXPECT_EQ(buffer[511], 0xEE);
    // Reset because the previous call set it to 512, and the empty reply after the refusal must
    // leave it at 0x7777.
    length = 0x7777;
    EXPECT_EQ(TQ500_ReceiveCmd(0, 1, buffer, &length), 2);
    EXPECT_EQ(TQ500_ReceiveCmd(0, 1, buffer, &length), 26);  // success with no byte at all
    EXPECT_EQ(length, 0x7777);
    EXPECT_EQ(TQ500_ClearReceiveCmd(0, 1), 0);
  });
  FakeDeviceServer& card = c.card();
  card.expect(IOCTL_TQ500_RECEIVE_CMD, {1}, Bytes({26}));
  card.expect(IOCTL_TQ500_RECEIVE_CMD, {1}, Bytes({25}));
  card.expect(IOCTL_TQ500_RECEIVE_CMD, {1}, Bytes({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  Data longest(513, 0xEE);
  longest[0] = 0;
  card.expect(IOCTL_TQ500_RECEIVE_CMD, {1}, Bytes(longest));
  card.expect(IOCTL_TQ500_RECEIVE_CMD, {1}, Refused());
  // An empty reply, with not even a status byte, makes the call return 26, the same result as an
  // empty queue.
  card.expect(IOCTL_TQ500_RECEIVE_CMD, {1}, Bytes({}));
  card.expect(IOCTL_TQ500_CLEAR_RECEIVE_CMD, {1}, Bytes({0}));
  c.run();
  // Each receive asks for 513 bytes of output: the status byte plus the 512-byte maximum.
  for (const ReceivedRequest& r : c.requests(IOCTL_TQ500_RECEIVE_CMD)) EXPECT_EQ(r.outputCapacity, 513u);
}

// Installing twice sends one request; reading the type without a callback sends none; removing
// clears the entry so reading sends none again.
TEST_F(CardCommandsTest, UserCallbackEntry) {
  CardCase c([] {
    uint8_t type = 0x77;
    // With nothing installed, the type reads as 0 without a request; six reads against three
    // scripted replies show which reads reach the driver.
    EXPECT_EQ(TQ500_ReadUserInttType(7, &type), 0);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(TQ500_InstallUserISR(7, [] {}), 2);  // refused: nothing stored
    EXPECT_EQ(TQ500_ReadUserInttType(7, &type), 0);
    EXPECT_EQ(TQ500_InstallUserISR(7, [] {}), 0);
    EXPECT_EQ(TQ500_InstallUserISR(7, [] {}), 0);
    type = 0x77;
    EXPECT_EQ(TQ500_ReadUserInttType(7, &type), 0);
    EXPECT_EQ(type, 0xD1);
    EXPECT_EQ(TQ500_ReadUserInttType(7, &type), 2);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(TQ500_RemoveUserISR(7), 2);  // refused: the entry stays
    EXPECT_EQ(TQ500_ReadUserInttType(7, &type), 0);
    EXPECT_EQ(type, 0x42);
    // This removal succeeds although its reply is empty, and the read after it sends no request.
    EXPECT_EQ(TQ500_RemoveUserISR(7), 0);
    EXPECT_EQ(TQ500_ReadUserInttType(7, &type), 0);
    EXPECT_EQ(TQ500_InttForDebugMonitor(12345), 0);
  }, MakeBoardInfo(TQ500_KIND_TQ500, 7));
  FakeDeviceServer& card = c.card();
  card.expect(IOCTL_TQ500_INSTALL_USER_ISR, {7}, Refused());
  card.expect(IOCTL_TQ500_INSTALL_USER_ISR, {7}, Bytes({0}));
  card.expect(IOCTL_TQ500_READ_USER_INT_TYPE, {7}, Bytes({0xD1}));
  card.expect(IOCTL_TQ500_READ_USER_INT_TYPE, {7}, Refused());
  card.expect(IOCTL_TQ500_REMOVE_USER_ISR, {7}, Refused());
  card.expect(IOCTL_TQ500_READ_USER_INT_TYPE, {7}, Bytes({0x42}));
  card.expect(IOCTL_TQ500_REMOVE_USER_ISR, {7}, Bytes({}));
  c.run();
  EXPECT_EQ(card.count(IOCTL_TQ500_INSTALL_USER_ISR), 2u);
  EXPECT_EQ(card.count(IOCTL_TQ500_READ_USER_INT_TYPE), 3u);
}

// A global, so the captureless callback can count; it changes only in the child process, where the
// callback runs.
std::atomic<int> callbackCalls{0};

// A driver that had a callback installed already answers 1; the success still installs this one:
// the board event then runs it.
TEST_F(CardCommandsTest, DriverReplyOneStillInstallsTheCallback) {
  ChildProcess child([](ChildProcess& ch) {
    ASSERT_EQ(TQ500_ActiveBoard(3), 0);
    EXPECT_EQ(TQ500_InstallUserISR(3, [] { callbackCalls++; }), 0);
    // The parent waits for this line, so the event is set only once the callback is in place.
    ch.send("installed");
    testsupport::eventually([] { return callbackCalls >= 2; });
    EXPECT_EQ(callbackCalls, 2);
    uint8_t type = 0;
    EXPECT_EQ(TQ500_ReadUserInttType(3, &type), 0);
    EXPECT_EQ(type, 0xD1);
  });
  // Built by hand rather than with CardCase because the parent must set the board event between
  // start and wait.
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 3));
  AnswerActivation(card);
  card.expect(IOCTL_TQ500_INSTALL_USER_ISR, {3}, Bytes({1}));
  // After the event the library asks for the interrupt count, and this reply of 2 is why the
  // callback runs twice.
  card.expect(IOCTL_TQ500_GET_USER_INT_COUNT, {}, Bytes({2}));
  card.expect(IOCTL_TQ500_READ_USER_INT_TYPE, {3}, Bytes({0xD1}));
  child.start();
  ASSERT_EQ(child.receive(), "installed");
  // The event of board 3 must already exist, created by the library in the child; if it does not,
  // the assertion stops the test.
  auto boardEvent = platform::NamedEvent::openExisting("Global\\TQ500Event03");
  ASSERT_NE(boardEvent, nullptr);
  boardEvent->set();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(card.problems().empty()) << ::testing::PrintToString(card.problems());
}

// The byte goes out as given, without a port check.
TEST_F(CardCommandsTest, UserProgram) {
  CardCase c([] {
    EXPECT_EQ(TQ500_RunUserProgram(0, 1), 0);
    // The card's first reply byte comes back as the result: 27 here, 23 for the end call, and a
    // refusal gives 2.
    EXPECT_EQ(TQ500_RunUserProgram(0, 9), 27);
    EXPECT_EQ(TQ500_EndUserProgram(0, 0), 23);
    EXPECT_EQ(TQ500_EndUserProgram(0, 1), 2);
  });
  c.card().expect(IOCTL_TQ500_RUN_USER_PROGRAM, {1}, Bytes({0}));
  c.card().expect(IOCTL_TQ500_RUN_USER_PROGRAM, {9}, Bytes({27}));
  c.card().expect(IOCTL_TQ500_END_USER_PROGRAM, {0}, Bytes({23}));
  c.card().expect(IOCTL_TQ500_END_USER_PROGRAM, {1}, Refused());
  c.run();
}

}  // namespace
}  // namespace tq500test
