// Every answer byte of the card through the interrupt and deferred routine, row by row; debug
// texts and command replies at their length limits; receive-buffer fetches and command waits.
#include <gtest/gtest.h>

#include "card-driver/event_queues.h"
#include "card-driver/mailbox.h"
#include "card-driver/named_events.h"
#include "card-driver/tests/driver_harness.h"
#include "kernel-framework/interrupt_context.h"
#include "kernel-framework/ke_sync.h"
#include "platform/named_event.h"

namespace {

using K = fake::Card::Kind;
using harness::eventually;

// Names the field of the device extension where an answer byte is filed. UserInt stands for codes
// that go to the user interrupt queue instead.
enum class Slot { Rx, Tx, Mode, Cyclic, Loader, Command, UserInt };

// Each byte is mapped to where it should land, and a byte no rule matches falls through to
// UserInt. Examples: 0xD3 maps to Rx, 0xE5 to Loader, 0xFB to Command, and 0x42 to UserInt.
Slot expectedSlot(unsigned b) {
  if (b >= 0xD1 && b <= 0xD5) return Slot::Rx;
  if (b == 0xD7 || b == 0xD8) return Slot::Tx;
  if (b == 0xF0 || b == 0xF1) return Slot::Mode;
  if (b == 0xF4 || b == 0xF5) return Slot::Cyclic;
  if (b >= 0xE0 && b <= 0xE9) return Slot::Loader;
  for (unsigned c : {0xD6, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xEA, 0xEB, 0xEE, 0xEF, 0xF3, 0xF6, 0xF7, 0xFA, 0xFB,
                     0xFC, 0xFD, 0xFE})
    if (b == c) return Slot::Command;
  return Slot::UserInt;
}

class Dispatch : public testing::TestWithParam<K> {
 protected:
  Dispatch()
      : card(GetParam(), GetParam() == K::Strided ? 0xC001 : 0x9030, GetParam() == K::Strided ? 0xC000 : 0xC101, 0x51),
        driver(card) {
    EXPECT_EQ(driver.start(), STATUS_SUCCESS);
    ext = driver.ext();
    // The interrupt is switched on right after start, so the first answer of a test already raises
    // it.
    SetCardInterrupt(ext, TRUE);
  }
  // UserInt has no field of its own, so it reads as 0.
  ULONG slotValue(Slot s) {
    switch (s) {
      case Slot::Rx: return ext->rxStatus;
      case Slot::Tx: return ext->txStatus;
      case Slot::Mode: return ext->modeStatus;
      case Slot::Cyclic: return ext->cyclicStatus;
      case Slot::Loader: return ext->loaderStatus;
      case Slot::Command: return ext->cmdResponse;
      case Slot::UserInt: break;
    }
    return 0;
  }
  // Answers and waits until the deferred routine has run (it switches the interrupt back on).
  void answerAndSettle(UCHAR code) {
    SetCardInterrupt(ext, TRUE);
    card.answer(code);
    // An enabled but no longer asserted interrupt means the interrupt has been taken. lastResponse
    // matching the code then shows the deferred routine got this answer and not an earlier one.
    ASSERT_TRUE(eventually([&] { return card.interruptEnabled() && !card.interruptAsserted(); }));
    ASSERT_TRUE(eventually([&] { return ext->lastResponse == code; }));
    // The routine switches the interrupt on as its last step; give it that step.
    ASSERT_TRUE(eventually([&] { return card.interruptEnabled(); }));
  }
  fake::Card card;
  harness::Driver driver;
  PWDM2_DEVICE_EXTENSION ext;
};

// userIsrInstalled = 1 makes unclaimed codes go to the user queue. That lets all 254 tested bytes
// be checked on one path each.
TEST_P(Dispatch, EveryAnswerByteGoesToItsSlotOrTheUserQueue) {
  ext->userIsrInstalled = 1;
  for (unsigned b = 0; b <= 0xFF; ++b) {
    if (b == 0xF8 || b == 0xF9) continue;  // texts and replies: below
    SCOPED_TRACE(testing::Message() << "answer 0x" << std::hex << b);
    // The slots and the event are cleared before each byte. Without this, the zero check of the
    // other slots and the event check would see the previous byte's filing.
    ResetBoardState(ext);
    KeResetEvent(&ext->responseEvent);
    const Slot slot = expectedSlot(b);
    card.answer(static_cast<uint8_t>(b));
    if (slot == Slot::UserInt) {
      ASSERT_TRUE(eventually([&] { return RingCount(&ext->userIntQueue) == 1; }));
      UCHAR code = 0xAA;
      EXPECT_EQ(RingPop(&ext->userIntQueue, &code), STATUS_SUCCESS);
      EXPECT_EQ(code, b);
      // A byte given to the user queue must not wake command waiters.
      EXPECT_EQ(KeReadStateEvent(&ext->responseEvent), 0);
    } else {
      ASSERT_TRUE(eventually([&] { return slotValue(slot) == b; }));
      // The deferred routine fills the slot first and sets the event after it.
      EXPECT_TRUE(eventually([&] { return KeReadStateEvent(&ext->responseEvent) == 1; }));
      EXPECT_EQ(RingCount(&ext->userIntQueue), 0);
      for (Slot other : {Slot::Rx, Slot::Tx, Slot::Mode, Slot::Cyclic, Slot::Loader, Slot::Command})
        if (other != slot) {
          EXPECT_EQ(slotValue(other), 0u);
        }
      // Among the filed bytes, only 0xD8 sets the transmit-refused flag.
      EXPECT_EQ((ext->driverFlags & DRIVER_FLAG_TX_REFUSED) != 0, b == 0xD8);
    }
    ASSERT_TRUE(eventually([&] { return card.interruptEnabled(); }));
  }
  if (GetParam() == K::Strided) {
    // There are 256 bytes minus the two skipped, so 254 answers, and the strided kind re-arms at
    // least once for each.
    EXPECT_GE(card.rearms(), 254u);
  }
}

// 0xF2 and 0xFF fall to UserInt in expectedSlot. With no user callback installed they are dropped
// instead of queued.
TEST_P(Dispatch, UnclaimedCodesAreDroppedWithoutAUserCallback) {
  ext->userIsrInstalled = 0;
  answerAndSettle(0xF2);
  answerAndSettle(0xFF);
  EXPECT_EQ(RingCount(&ext->userIntQueue), 0);
}

TEST_P(Dispatch, DebugTextsUpTo100BytesAreQueuedAndSignalled) {
  ASSERT_EQ(NamedEventOpen(&ext->debugEvent, kDebugEventPrefix, 0), STATUS_SUCCESS);
  // The event name ends in the two-digit index passed to NamedEventOpen: 00 here, 03 in the
  // board-event test below.
  auto watcher = platform::NamedEvent::openExisting("Global\\TQ500Debug00");
  ASSERT_TRUE(watcher);

  std::vector<uint8_t> text(101);
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<uint8_t>('A' + i % 26);
  card.setRam(TQ500_DPRAM_DEBUG_TEXT, text);

  card.setRam(TQ500_DPRAM_DEBUG_LEN, {101});
  answerAndSettle(0xF8);
  UCHAR buffer[kDebugEntrySize];
  ULONG length = 0;
  // A length byte of 101 is refused outright: nothing is queued, and wait(0), a non-blocking poll,
  // finds the event unsignalled.
  EXPECT_FALSE(DebugQueuePop(&ext->debugTextQueue, buffer, &length));
  EXPECT_FALSE(watcher->wait(0));

  card.setRam(TQ500_DPRAM_DEBUG_LEN, {100});
  answerAndSettle(0xF8);
  ASSERT_TRUE(DebugQueuePop(&ext->debugTextQueue, buffer, &length));
  // The length of 100 is stored as 101 because the text is followed by a terminating zero at
  // buffer[100].
  EXPECT_EQ(length, 101u);
  EXPECT_EQ(0, std::memcmp(buffer, text.data(), 100));
  EXPECT_EQ(buffer[100], 0);
  EXPECT_TRUE(watcher->wait(0));
  // Debug texts signal their own named event and leave the command response event alone.
  EXPECT_EQ(KeReadStateEvent(&ext->responseEvent), 0);
  NamedEventClose(&ext->debugEvent);
}

TEST_P(Dispatch, CommandRepliesOfBadLengthStoreStatus25) {
  struct Case {
    USHORT length;
    UCHAR status;
    USHORT stored;
  };
  std::vector<uint8_t> data(513);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  card.setRam(TQ500_DPRAM_REPLY_DATA, std::vector<uint8_t>(data.begin(), data.begin() + 512));
  // Each case gives the reply length word, the expected status, and the stored length. Lengths 0
  // and 513 give status 25 with replyLen 1. Lengths 512 and 1 succeed and are stored one higher,
  // as 513 and 2. Only 512 data bytes are placed in RAM.
  for (Case c : {Case{0, 25, 1}, Case{512, 0, 513}, Case{513, 25, 1}, Case{1, 0, 2}}) {
    SCOPED_TRACE(c.length);
    ResetBoardState(ext);
    // The length word is written low byte first, so 512 becomes {0x00, 0x02}.
    card.setRam(TQ500_DPRAM_REPLY_LEN, {static_cast<uint8_t>(c.length), static_cast<uint8_t>(c.length >> 8)});
    answerAndSettle(0xF9);
    ASSERT_TRUE(eventually([&] { return ext->commandReceived == 1; }));
    EXPECT_EQ(ext->replyStatus, c.status);
    EXPECT_EQ(ext->replyLen, c.stored);
    if (c.status == 0) {
      EXPECT_EQ(0, std::memcmp(ext->replyData, data.data(), c.length));
    }
  }
}

// With a user callback installed, a command reply also queues the code 0xD1. It also signals the
// board event of the index opened, 3 here.
TEST_P(Dispatch, ReplyWithUserCallbackQueuesD1AndSignalsTheBoardEvent) {
  ASSERT_EQ(NamedEventOpen(&ext->boardEvent, kBoardEventPrefix, 3), STATUS_SUCCESS);
  auto watcher = platform::NamedEvent::openExisting("Global\\TQ500Event03");
  ASSERT_TRUE(watcher);
  ext->userIsrInstalled = 1;
  card.setRam(TQ500_DPRAM_REPLY_LEN, {2, 0});
  answerAndSettle(0xF9);
  ASSERT_TRUE(eventually([&] { return RingCount(&ext->userIntQueue) == 1; }));
  UCHAR code = 0;
  RingPop(&ext->userIntQueue, &code);
  EXPECT_EQ(code, 0xD1);
  EXPECT_TRUE(watcher->wait(0));
  NamedEventClose(&ext->boardEvent);
}

TEST_P(Dispatch, FetchReceiveBufferSelectsBufferAndFlagsOverrun) {
  struct Case {
    UCHAR answer;
    UCHAR count;
    UCHAR result;
    ULONG base;
    ULONG remaining;
    bool overrun;
  };
  // Answers 0xD1 and 0xD3 select base 0, and 0xD2 and 0xD4 select base 0x0540. 0xD3 and 0xD4 raise
  // the overrun flag. A count of 65 leaves 0 remaining, where 64 keeps 64. 0xD5 makes the fetch
  // return 21, and the buffer fields are then not checked.
  for (Case c : {Case{0xD1, 2, 0, 0x0000, 2, false}, Case{0xD2, 64, 0, 0x0540, 64, false},
                 Case{0xD3, 65, 0, 0x0000, 0, true}, Case{0xD4, 1, 0, 0x0540, 1, true},
                 Case{0xD5, 0, 21, 0, 0, false}}) {
    SCOPED_TRACE(testing::Message() << std::hex << unsigned{c.answer});
    ResetBoardState(ext);
    // The count is written to both bytes at RX_COUNT_A.
    card.setRam(TQ500_DPRAM_RX_COUNT_A, {c.count, c.count});
    card.answerOnCommand(CARD_CMD_RX_BUFFER_REQUEST, c.answer);
    UCHAR result;
    {
      // As in a request: the answer's interrupt, raised by the command's own write, is taken on
      // this thread at the first poll. The polls take no time here, so the fetch cannot depend on
      // the interrupt's threads getting a processor within its 20 ms on a busy machine.
      kmdf::RequestContext request(driver.pnp.device());
      kmdf::TimelessWaits timeless;
      result = FetchReceiveBuffer(ext, 1);
    }
    EXPECT_EQ(result, c.result);
    if (c.result == 0) {
      EXPECT_EQ(ext->rxBase, c.base);
      EXPECT_EQ(ext->rxRemaining, c.remaining);
      // Each successful fetch restarts reading at index 0.
      EXPECT_EQ(ext->rxReadIndex, 0u);
    }
    EXPECT_EQ((ext->driverFlags & DRIVER_FLAG_RX_OVERRUN) != 0, c.overrun);
    // The fetch leaves the interrupt switched back on before the next case.
    ASSERT_TRUE(eventually([&] { return card.interruptEnabled(); }));
  }
}

TEST_P(Dispatch, WaitTimesOutAsASuccessAndEndsEarlyOnAnyFiledAnswer) {
  // No answer is arranged, so the 20 ms wait runs out. STATUS_TIMEOUT is a success-class status,
  // so NT_SUCCESS holds.
  NTSTATUS status = SendCommandAndWait(ext, 1, 0, 20);
  EXPECT_EQ(status, STATUS_TIMEOUT);
  EXPECT_TRUE(NT_SUCCESS(status));

  ext->cmdResponse = 0;
  std::thread cardSide([&] {
    // The card side answers only after the command has reached the card. This way the answer
    // arrives while the 3 s wait is under way.
    eventually([&] { return !card.commands().empty(); });
    card.answer(0xD7);  // a transmit answer, not the command's own
  });
  status = SendCommandAndWait(ext, 1, CARD_CMD_SOFT_RESET, 3000);
  cardSide.join();
  EXPECT_EQ(status, STATUS_SUCCESS);  // woken by the event, not timed out
  // The waiter wakes on any filed answer: the command slot stays 0 and the transmit slot holds
  // 0xD7.
  EXPECT_EQ(ext->cmdResponse, 0u);
  EXPECT_EQ(ext->txStatus, 0xD7u);
  EXPECT_EQ(card.commands().back(), CARD_CMD_SOFT_RESET);
}

INSTANTIATE_TEST_SUITE_P(BothKinds, Dispatch, testing::Values(K::Direct, K::Strided),
                         [](const auto& info) { return info.param == K::Strided ? "Strided" : "Direct"; });

// The checked switch reports success both ways on both kinds, and the fake card's interrupt state
// follows each switch.
TEST(CardInterrupt, CheckedSwitchReadsBack) {
  for (K kind : {K::Direct, K::Strided}) {
    fake::Card card(kind, kind == K::Strided ? 0xC001 : 0x9030, kind == K::Strided ? 0xC000 : 0xC101, 0x51);
    harness::Driver d(card);
    ASSERT_EQ(d.start(), STATUS_SUCCESS);
    EXPECT_TRUE(SetCardInterruptChecked(d.ext(), TRUE));
    EXPECT_TRUE(card.interruptEnabled());
    EXPECT_TRUE(SetCardInterruptChecked(d.ext(), FALSE));
    EXPECT_FALSE(card.interruptEnabled());
  }
}

}  // namespace
