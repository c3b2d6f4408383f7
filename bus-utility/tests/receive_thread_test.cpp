// The receive thread over the recording fake plain-board library: the ring's bounds, results,
// the identifier filter and the stop request.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "bus-utility/core/id_filter.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/core/receive_thread.h"
#include "bus-utility/core/worker_wake.h"
#include "platform/tests/support/scoped_env.h"
#include "support/fake_library.h"

namespace korvane {
namespace {

constexpr uint8_t kBoard = 0;

CanPacket frameWithId(uint32_t id) {
  CanPacket p{};
  p.id = id;
  p.dlc = 1;
  p.data[0] = static_cast<uint8_t>(id);
  return p;
}

class ReceiveThread : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("TQ500_LIBRARY_PATH", test::fakeLibraryDir().c_str(), 1);
    ASSERT_TRUE(BindKbxLibrary());
  }
  void SetUp() override {
    resetToProgramStart(state());
    fake_.clear();
    state().rxRunning[0] = 1;
  }
  void push(uint8_t port, uint32_t firstId, int count, uint16_t result = 0) {
    for (int i = 0; i < count; ++i) fake_.pushFrame(kBoard, port, frameWithId(firstId + i), result);
  }
  ReceiveRing& ring(int port = 0) { return state().rings[port]; }

  test::FakeLibrary fake_{"VARNKBX.Dll"};
};

struct RingCase {
  uint32_t readIndex;
  uint32_t writeIndex;
  int offered;
  uint32_t stored;  // frames the batch keeps
};

TEST_F(ReceiveThread, BatchStoresUntilTheRingIsFullThenDrops) {
  const RingCase cases[] = {
      {0, 0, 5001, 4999},     // 5000 slots hold 4999 frames
      {0, 4998, 2, 1},        // one more fits, the next is dropped
      {4001, 0, 5000, 4000},  // room for 4000 of 5000
      {10, 4990, 30, 19},     // wraps from 4999 to 0 and stops before the read index
      {0, 0, 0, 0},
  };
  for (const RingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "read " << c.readIndex << " write " << c.writeIndex);
    fake_.clear();
    ring().readIndex = c.readIndex;
    ring().writeIndex = c.writeIndex;
    push(1, 0x100, c.offered);
    EXPECT_TRUE(ReceiveBatch(kBoard, 0, static_cast<uint16_t>(c.offered)));
    EXPECT_EQ(ring().writeIndex, (c.writeIndex + c.stored) % kRingSlots);
    if (c.stored > 0) {
      // The oldest frames stay; the first stored is the first offered.
      EXPECT_EQ(ring().slots[c.writeIndex].id, 0x100u);
      const uint32_t last = (c.writeIndex + c.stored - 1) % kRingSlots;
      EXPECT_EQ(ring().slots[last].id, 0x100u + c.stored - 1);
    }
    EXPECT_EQ(ring().readIndex, c.readIndex);  // only the display thread moves it
  }
}

// Stands in for the library's fetch and, on its tenth call, lets the "display thread" read
// everything there is.
uint16_t (*realReceive)(uint8_t, uint8_t, CanPacket*) = nullptr;
int fetches = 0;
uint16_t receiveAndFreeRing(uint8_t board, uint8_t port, CanPacket* packet) {
  if (++fetches == 10) state().rings[0].readIndex = state().rings[0].writeIndex.load();
  return realReceive(board, port, packet);
}

TEST_F(ReceiveThread, RoomFreedDuringABatchIsUsedFromTheNextBatchOn) {
  ring().readIndex = 4001;  // room for 4000
  ring().writeIndex = 0;
  push(1, 0x1000, 5000);
  realReceive = bindings().ReceiveMsg;
  fetches = 0;
  bindings().ReceiveMsg = receiveAndFreeRing;
  const bool completed = ReceiveBatch(kBoard, 0, 5000);
  bindings().ReceiveMsg = realReceive;
  EXPECT_TRUE(completed);
  EXPECT_EQ(ring().writeIndex, 4000u);
  EXPECT_EQ(ring().slots[3999].id, 0x1000u + 3999);
}

TEST_F(ReceiveThread, ResultsDecideWhatIsKept) {
  push(1, 0x10, 1, 0);    // kept
  push(1, 0x11, 1, 22);   // delivered with an overflow report: kept alike
  push(1, 0x12, 1, 21);   // no frame
  push(1, 0x13, 1, 1);    // any other result: no frame
  push(1, 0x14, 1, 0);
  EXPECT_TRUE(ReceiveBatch(kBoard, 0, 5));
  ASSERT_EQ(ring().writeIndex, 3u);
  EXPECT_EQ(ring().slots[0].id, 0x10u);
  EXPECT_EQ(ring().slots[1].id, 0x11u);
  EXPECT_EQ(ring().slots[2].id, 0x14u);
}

TEST_F(ReceiveThread, AFetchThatDeliversNothingDropsOneFrameAndGoesOn) {
  // The count says 4, the library has 2: the two empty fetches store nothing.
  push(1, 0x20, 2);
  EXPECT_TRUE(ReceiveBatch(kBoard, 0, 4));
  EXPECT_EQ(ring().writeIndex, 2u);
  EXPECT_EQ(fake_.log(),
            "CAN_ReceiveMsg(0,1)=0\nCAN_ReceiveMsg(0,1)=0\nCAN_ReceiveMsg(0,1)=21\n"
            "CAN_ReceiveMsg(0,1)=21\n");
}

TEST_F(ReceiveThread, APausedPortDiscardsWhatTheBatchStillFetches) {
  state().rxRunning[0] = 0;
  push(1, 0x30, 3);
  EXPECT_TRUE(ReceiveBatch(kBoard, 0, 3));
  EXPECT_EQ(ring().writeIndex, 0u);
}

struct FilterCase {
  const char* name;
  uint8_t type;  // 1 "To Pass", 0 "Un Pass"
  std::vector<uint32_t> list;
  uint32_t id;
  bool passes;
};

TEST(IdFilter, PassesByTypeAndList) {
  const FilterCase cases[] = {
      {"To Pass, empty list", 1, {}, 0x100, false},
      {"Un Pass, empty list", 0, {}, 0x100, true},
      {"To Pass, listed", 1, {0x7FF, 0x100}, 0x100, true},
      {"To Pass, listed first", 1, {0x100, 0x7FF}, 0x100, true},
      {"To Pass, not listed", 1, {0x7FF}, 0x100, false},
      {"Un Pass, listed", 0, {0x100}, 0x100, false},
      {"Un Pass, not listed", 0, {0x101}, 0x100, true},
      {"listed twice", 1, {0x100, 0x100}, 0x100, true},
      {"whole 32 bits compared", 1, {0x1ABCDEF0}, 0x0ABCDEF0, false},
  };
  for (const FilterCase& c : cases) {
    IdFilterTable table;
    for (size_t i = 0; i < c.list.size(); ++i) table.id[i] = c.list[i];
    table.count = static_cast<uint8_t>(c.list.size());
    EXPECT_EQ(PassesIdFilter(table, c.type, c.id), c.passes) << c.name;
  }
}

TEST(IdFilter, ACountBeyondTheTableIsNotTrusted) {
  IdFilterTable table;
  table.id[kMaxFilterIds - 1] = 0x55;
  table.count = 200;
  EXPECT_TRUE(PassesIdFilter(table, 1, 0x55));
  EXPECT_FALSE(PassesIdFilter(table, 1, 0x56));
}

TEST_F(ReceiveThread, FilterAppliesInTheBatch) {
  state().idFilterType[0] = 1;  // "To Pass" with an empty list: nothing is stored
  push(1, 0x40, 3);
  EXPECT_TRUE(ReceiveBatch(kBoard, 0, 3));
  EXPECT_EQ(ring().writeIndex, 0u);

  state().idFilterType[0] = 0;  // "Un Pass" without 0x51: all but 0x51
  state().idFilters[0].id[0] = 0x51;
  state().idFilters[0].count = 1;
  push(1, 0x50, 3);
  EXPECT_TRUE(ReceiveBatch(kBoard, 0, 3));
  ASSERT_EQ(ring().writeIndex, 2u);
  EXPECT_EQ(ring().slots[0].id, 0x50u);
  EXPECT_EQ(ring().slots[1].id, 0x52u);
}

// Runs the thread until `done` holds (at most a generous while), then stops it.
template <typename Done>
bool runThreadUntil(uint8_t portCount, Done done) {
  state().workerStopRequest = false;
  std::thread worker(ReceiveThreadProc, kBoard, portCount);
  bool reached = false;
  for (int i = 0; i < 20000 && !reached; ++i) {
    reached = done();
    if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  RequestWorkerStop();
  worker.join();
  return reached;
}

TEST_F(ReceiveThread, ThreadServesRunningPortsOnlyAndLeavesOthersInTheLibrary) {
  testsupport::ScopedEnv polls("FAKE_LOG_POLLS", "1");
  state().rxRunning[0] = 1;
  state().rxRunning[1] = 0;
  state().rxRunning[2] = 1;
  push(1, 0x60, 5);
  push(2, 0x70, 4);
  EXPECT_TRUE(runThreadUntil(4, [&] {
    return ring(0).writeIndex.load() == 5 &&
           fake_.log().find("CAN_RxMsgCount(0,3)=0") != std::string::npos;
  }));
  EXPECT_EQ(ring(1).writeIndex, 0u);
  const std::string log = fake_.log();
  EXPECT_NE(log.find("CAN_RxMsgCount(0,1)=5"), std::string::npos);
  EXPECT_EQ(log.find("CAN_RxMsgCount(0,2)"), std::string::npos);  // a paused port is not asked
  // Resumed later, its frames are still there.
  state().rxRunning[1] = 1;
  EXPECT_TRUE(runThreadUntil(4, [&] { return ring(1).writeIndex.load() == 4; }));
  EXPECT_EQ(ring(1).slots[3].id, 0x73u);
}

TEST_F(ReceiveThread, StopRequestEndsTheThreadBeforeItsNextLibraryCall) {
  testsupport::ScopedEnv polls("FAKE_LOG_POLLS", "1");
  push(1, 0x80, 2);
  state().workerStopRequest = true;
  ReceiveThreadProc(kBoard, 8);  // returns at once
  EXPECT_EQ(fake_.log(), "");
  EXPECT_FALSE(ReceiveBatch(kBoard, 0, 2));
  EXPECT_EQ(fake_.log(), "");
  EXPECT_EQ(ring().writeIndex, 0u);
}

}  // namespace
}  // namespace korvane
