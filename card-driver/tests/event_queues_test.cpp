// The user-interrupt ring, the debug-text queue and the kernel names of the board events.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "card-driver/event_queues.h"
#include "card-driver/named_events.h"
#include "platform/named_event.h"

namespace {


// Each test gets a ring made with kUserIntQueueSize and freed afterwards; the next test shows that
// this size holds 256 codes.
struct Ring : testing::Test {
  Ring() { EXPECT_EQ(RingInit(&queue, kUserIntQueueSize), STATUS_SUCCESS); }
  ~Ring() override { RingFree(&queue); }
  UserIntQueue queue;
};

// A full ring refuses the next push instead of overwriting, pops come back in push order, and a
// pop on an empty ring leaves the caller's byte unchanged.
TEST_F(Ring, HoldsExactly256CodesAndDropsThe257th) {
  for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(RingPush(&queue, static_cast<UCHAR>(i)), STATUS_SUCCESS);
  EXPECT_EQ(RingPush(&queue, 0xEE), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(RingCount(&queue), 256);
  for (unsigned i = 0; i < 256; ++i) {
    UCHAR code = 0;
    ASSERT_EQ(RingPop(&queue, &code), STATUS_SUCCESS);
    EXPECT_EQ(code, static_cast<UCHAR>(i));
  }
  UCHAR code = 0x77;
  EXPECT_EQ(RingPop(&queue, &code), STATUS_NO_MORE_ENTRIES);
  EXPECT_EQ(code, 0x77);
}

// Three rounds of 200 pushes and pops move 600 codes through 256 slots, so the indices pass the
// end twice; the UCHAR cast makes the codes wrap at 256 as well.
TEST_F(Ring, WrapsAroundInOrder) {
  UCHAR code = 0;
  for (unsigned round = 0; round < 3; ++round) {
    for (unsigned i = 0; i < 200; ++i) ASSERT_EQ(RingPush(&queue, static_cast<UCHAR>(i + round)), STATUS_SUCCESS);
    for (unsigned i = 0; i < 200; ++i) {
      ASSERT_EQ(RingPop(&queue, &code), STATUS_SUCCESS);
      ASSERT_EQ(code, static_cast<UCHAR>(i + round));
    }
  }
  EXPECT_EQ(RingCount(&queue), 0);
  // RingClear must also empty a ring that still holds a code.
  RingPush(&queue, 1);
  RingClear(&queue);
  EXPECT_EQ(RingCount(&queue), 0);
  EXPECT_EQ(RingPop(&queue, &code), STATUS_NO_MORE_ENTRIES);
}

TEST(RingArguments, AreChecked) {
  UserIntQueue q;
  // A null queue or a zero size is refused, and RingCount of null reads as 0.
  EXPECT_EQ(RingInit(nullptr, 256), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RingInit(&q, 0), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(RingCount(nullptr), 0);
  EXPECT_EQ(RingPush(&q, 1), STATUS_BUFFER_TOO_SMALL);  // never initialised: no room
}

// 256 pushes into a queue that keeps 255 drop the first text, so pops start at "text 1". Each
// length counts the terminating NUL: "text 1" has 6 characters and pops with length 7.
TEST(DebugQueue, Keeps255TextsDroppingTheOldest) {
  auto queue = std::make_unique<DebugTextQueue>();
  for (unsigned i = 0; i < 256; ++i) {
    std::string text = "text " + std::to_string(i);
    DebugQueuePush(queue.get(), reinterpret_cast<const UCHAR*>(text.data()), static_cast<UCHAR>(text.size()));
  }
  UCHAR buffer[kDebugEntrySize];
  ULONG length = 0;
  for (unsigned i = 1; i < 256; ++i) {
    ASSERT_TRUE(DebugQueuePop(queue.get(), buffer, &length));
    std::string expected = "text " + std::to_string(i);
    EXPECT_EQ(length, expected.size() + 1);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), expected.c_str());
  }
  EXPECT_FALSE(DebugQueuePop(queue.get(), buffer, &length));
}

// A null, zero-length push still makes an entry; the 0x55 fill shows the NUL was really written.
TEST(DebugQueue, EmptyTextPopsAsOneNul) {
  auto queue = std::make_unique<DebugTextQueue>();
  DebugQueuePush(queue.get(), nullptr, 0);
  UCHAR buffer[kDebugEntrySize];
  std::memset(buffer, 0x55, sizeof buffer);
  ULONG length = 0;
  ASSERT_TRUE(DebugQueuePop(queue.get(), buffer, &length));
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(buffer[0], 0);
}

// The board number follows the prefix as a 0 and one lowercase hex digit, so 10 becomes 0a; 16 has
// no name.
TEST(KernelEventNames, CarryOneHexDigit) {
  EXPECT_EQ(KernelEventName(kBoardEventPrefix, 0), "\\BaseNamedObjects\\TQ500Event00");
  EXPECT_EQ(KernelEventName(kBoardEventPrefix, 10), "\\BaseNamedObjects\\TQ500Event0a");
  EXPECT_EQ(KernelEventName(kDebugEventPrefix, 15), "\\BaseNamedObjects\\TQ500Debug0f");
  EXPECT_EQ(KernelEventName(kUserIntEventPrefix, 9), "\\BaseNamedObjects\\TQ500UserI09");
  EXPECT_EQ(KernelEventName(kBoardEventPrefix, 16), "");
}

TEST(NamedEvents, OpenTheLibrarysEventByItsGlobalName) {
  for (UCHAR board : {UCHAR{10}, UCHAR{15}}) {
    char name[32];
    std::snprintf(name, sizeof name, "Global\\TQ500Event%02x", board);
    auto library = platform::NamedEvent::createOrOpen(name, platform::EventKind::AutoReset, true);
    ASSERT_TRUE(library);
    NamedEventRef ref;
    NamedEventRefInit(&ref);
    ASSERT_EQ(NamedEventOpen(&ref, kBoardEventPrefix, board), STATUS_SUCCESS);
    EXPECT_FALSE(library->wait(0));  // opening resets it
    // One signal through the ref satisfies one wait. Auto-reset then clears the event, so the last
    // zero wait after the close finds nothing.
    EXPECT_TRUE(NamedEventSignal(&ref));
    EXPECT_TRUE(library->wait(1000));
    NamedEventClose(&ref);
    // After the close the ref holds nothing, and a signal through it fails.
    EXPECT_FALSE(NamedEventHeld(&ref));
    EXPECT_FALSE(NamedEventSignal(&ref));
    EXPECT_FALSE(library->wait(0));
  }
}

// 16 needs two hex digits, so the open is refused and the ref stays empty.
TEST(NamedEvents, BoardNumbersAbove15HaveNoEvent) {
  NamedEventRef ref;
  NamedEventRefInit(&ref);
  EXPECT_EQ(NamedEventOpen(&ref, kBoardEventPrefix, 16), STATUS_INVALID_PARAMETER);
  EXPECT_FALSE(NamedEventHeld(&ref));
}

}  // namespace
