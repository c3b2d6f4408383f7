// The worker threads sleep while they have nothing to do and wake for what is theirs, and the
// cyclic-send threads send whole slots while rows start and stop around them. Sleeps are counted
// on each thread's WorkerWake; a stand-in for the plain board library's send records the frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "bus-utility/core/cyclic_send_thread.h"
#include "bus-utility/core/cyclic_slots.h"
#include "bus-utility/core/display_thread.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/core/receive_thread.h"
#include "bus-utility/core/worker_wake.h"
#include "platform/tests/support/eventually.h"
#include "support/fake_library.h"
#include "support/recording_row_sink.h"

namespace korvane {
namespace {

using testsupport::eventually;

// What the stand-in send has been given; every `failEvery`-th call fails with 7.
struct SentFrames {
  std::mutex mutex;
  std::vector<std::pair<int, CanPacket>> frames;  // library port, frame
  int failEvery = 0;
  int calls = 0;
  std::atomic<size_t> total{0};
};
SentFrames sent;

uint16_t recordSend(uint8_t, uint8_t port, const CanPacket* frame) {
  std::lock_guard lock(sent.mutex);
  sent.frames.emplace_back(port, *frame);
  ++sent.calls;
  sent.total.fetch_add(1);
  return sent.failEvery != 0 && sent.calls % sent.failEvery == 0 ? 7 : 0;
}

size_t sentOn(int libraryPort) {
  std::lock_guard lock(sent.mutex);
  size_t n = 0;
  for (const auto& [port, frame] : sent.frames) n += port == libraryPort;
  return n;
}

// Eight data bytes that all repeat the low byte of the identifier: a frame read while it was
// rewritten shows.
CanPacket wholeFrame(uint32_t id) {
  CanPacket p{};
  p.id = id;
  p.dlc = 8;
  for (uint8_t& b : p.data) b = static_cast<uint8_t>(id);
  return p;
}

class CountingStops : public CyclicErrorSink {
 public:
  void post(const CyclicStopReport&) override { stops.fetch_add(1); }
  std::atomic<int> stops{0};
};

class WorkerThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    resetToProgramStart(state());
    state().boardTable[0] = BoardEntry{"VARN-KBX800U", 0, 8};
    state().selectedBoard = 0;
    savedSend_ = bindings().SendMsg;
    bindings().SendMsg = recordSend;
    std::lock_guard lock(sent.mutex);
    sent.frames.clear();
    sent.failEvery = 0;
    sent.calls = 0;
    sent.total = 0;
  }
  void TearDown() override {
    RequestWorkerStop();
    for (std::thread& t : threads_) t.join();
    bindings().SendMsg = savedSend_;
  }
  void startCyclic(const std::vector<int>& ports) {
    for (int p : ports) threads_.emplace_back([p, this] { CyclicSendThreadProc(p, stops_); });
  }
  static bool asleep(const std::vector<int>& ports) {
    for (int p : ports)
      if (!state().cyclicWakes[p].asleep()) return false;
    return true;
  }
  // A sink for the display thread, kept until TearDown has joined the threads: a sink of the
  // test body's own would be gone while the thread, woken by the test's last step, still posts.
  template <typename Sink, typename... Args>
  Sink& rowSink(Args&&... args) {
    sinks_.push_back(std::make_unique<Sink>(std::forward<Args>(args)...));
    return static_cast<Sink&>(*sinks_.back());
  }

  CountingStops stops_;
  std::vector<std::unique_ptr<GridRowSink>> sinks_;
  std::vector<std::thread> threads_;

 private:
  uint16_t (*savedSend_)(uint8_t, uint8_t, const CanPacket*) = nullptr;
};

TEST_F(WorkerThreads, AnIdleCyclicThreadSleepsUntilARowStartsOnItsPort) {
  const std::vector<int> idle = {0, 2, 3, 4, 5, 6, 7};
  startCyclic({0, 1, 2, 3, 4, 5, 6, 7});
  ProgramState& s = state();
  ASSERT_TRUE(eventually([&] { return asleep(idle) && asleep({1}); }));
  std::array<uint32_t, kMaxPorts> before{};
  for (int p : idle) before[p] = s.cyclicWakes[p].sleeps();

  TakeSoftwareSlot(1, 0, 0, 1, wholeFrame(0x200));
  // Port 2 sends every millisecond meanwhile; the seven others never wake.
  ASSERT_TRUE(eventually([] { return sentOn(2) >= 30; }));
  for (int p : idle) {
    EXPECT_EQ(s.cyclicWakes[p].sleeps(), before[p]) << "port " << p + 1;
    EXPECT_TRUE(s.cyclicWakes[p].asleep()) << "port " << p + 1;
  }
  // Its last row stopped, port 2 sleeps again.
  ReleaseSoftwareSlot(1, 0);
  EXPECT_TRUE(eventually([] { return asleep({1}); }));
  EXPECT_EQ(sentOn(2), sent.frames.size());
}

TEST_F(WorkerThreads, Port1SleepsBetweenItsFrames) {
  startCyclic({0});
  ASSERT_TRUE(eventually([] { return asleep({0}); }));
  WorkerWake& wake = state().cyclicWakes[0];
  const uint32_t before = wake.sleeps();
  TakeSoftwareSlot(0, 0, 0, 20, wholeFrame(0x100));
  ASSERT_TRUE(eventually([] { return sentOn(1) >= 6; }));
  const uint32_t sleeps = wake.sleeps() - before;
  const size_t frames = sentOn(1);
  // One sleep before each frame (two when a wake-up comes late), instead of yielding in a loop
  // or waking every millisecond.
  EXPECT_GE(sleeps, 5u);
  EXPECT_LE(sleeps, 2 * frames + 2);
}

TEST_F(WorkerThreads, SlotsStayWholeAndCountedWhileRowsStartAndStop) {
  // The user-interface thread's part, done here while port 4's thread sends every slot on every
  // pass and every 50th send fails, which stops the port.
  sent.failEvery = 50;
  startCyclic({3});
  ProgramState& s = state();
  uint32_t id = 0;
  for (int i = 0; sent.total.load() < 2000 && i < 100'000'000; ++i) {
    const int j = FirstFreeSlot(3);
    if (j >= 0 && i % 4 != 3)
      TakeSoftwareSlot(3, j, static_cast<uint8_t>(j), static_cast<uint16_t>(i % 2), wholeFrame(++id));
    else
      ReleaseSoftwareSlot(3, i % kCyclicSlotsPerPort);
  }
  RequestWorkerStop();
  for (std::thread& t : threads_) t.join();
  threads_.clear();

  ASSERT_GE(sentOn(4), 2000u);
  EXPECT_GT(stops_.stops.load(), 0);
  int torn = 0;
  for (const auto& [port, frame] : sent.frames) {
    for (uint8_t b : frame.data) torn += b != static_cast<uint8_t>(frame.id) || frame.dlc != 8;
  }
  EXPECT_EQ(torn, 0);
  int active = 0;
  for (const CyclicSlot& slot : s.cyclicSlots[3]) active += slot.active != 0;
  EXPECT_EQ(s.cyclicCount[3], active);
}

TEST_F(WorkerThreads, TheDisplayThreadSleepsUntilAFrameIsStored) {
  setenv("TQ500_LIBRARY_PATH", test::fakeLibraryDir().c_str(), 1);
  ASSERT_TRUE(BindKbxLibrary());
  test::FakeLibrary fake("VARNKBX.Dll");
  fake.clear();
  ProgramState& s = state();
  s.rxRunning[3] = 1;
  test::RecordingRowSink& rows = rowSink<test::RecordingRowSink>();
  threads_.emplace_back([&rows] { DisplayThreadProc(8, rows); });
  ASSERT_TRUE(eventually([&] { return s.displayWake.asleep(); }));
  const uint32_t before = s.displayWake.sleeps();

  CanPacket frame{};
  frame.id = 0x444;
  fake.pushFrame(0, 4, frame);
  ASSERT_TRUE(ReceiveBatch(0, 3, 1));  // stores it and rings, as the receive thread does
  ASSERT_TRUE(eventually([&] { return rows.size() == 1 && s.displayWake.asleep(); }));
  EXPECT_EQ(std::string(rows.at(0).cells[2].data()), "444");
  // The pass that showed the row, then one that found nothing and went back to sleep.
  EXPECT_EQ(s.displayWake.sleeps() - before, 1u);
}

// Holds at most `capacity` rows a port, as the dialog's queue does, until the test takes them.
class SmallDialogQueue : public GridRowSink {
 public:
  explicit SmallDialogQueue(int capacity) : capacity_(capacity) {}
  bool post(GridRowUpdate* row) override {
    std::lock_guard lock(mutex_);
    if (waiting_[row->port] >= capacity_) {
      ++refused_;
      return false;
    }
    rows_.emplace_back(row);
    ++waiting_[row->port];
    return true;
  }
  bool hasRoom(int port) override {
    std::lock_guard lock(mutex_);
    return waiting_[port] + 2 <= capacity_;
  }
  // Takes every row, as the dialog does, and tells the display thread.
  std::vector<std::unique_ptr<GridRowUpdate>> take() {
    std::vector<std::unique_ptr<GridRowUpdate>> rows;
    {
      std::lock_guard lock(mutex_);
      rows.swap(rows_);
      waiting_ = {};
    }
    WakeDisplayThread();
    return rows;
  }
  int refused() {
    std::lock_guard lock(mutex_);
    return refused_;
  }

 private:
  const int capacity_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<GridRowUpdate>> rows_;
  std::array<int, kMaxPorts> waiting_{};
  int refused_ = 0;
};

TEST_F(WorkerThreads, APortTheDialogHasNoRoomForWaitsInItsRingAndNoRowIsRefused) {
  ProgramState& s = state();
  const int ports = 3;
  const int frames[ports] = {20, 3, 12};
  for (int p = 0; p < ports; ++p) {
    s.rxRunning[p] = 1;
    for (int i = 0; i < frames[p]; ++i) s.rings[p].slots[i].id = static_cast<uint32_t>(0x100 * (p + 1) + i);
    s.rings[p].writeIndex = static_cast<uint32_t>(frames[p]);
  }
  // Six rows a port at a time, and room for a clear after them.
  SmallDialogQueue& queue = rowSink<SmallDialogQueue>(7);
  uint32_t seen = s.displayWake.sleeps();
  threads_.emplace_back([&queue] { DisplayThreadProc(ports, queue); });
  std::vector<std::vector<uint32_t>> shown(ports);
  for (int fill = 0; fill < 4; ++fill) {
    // The display thread has given each port the room it has and gone to sleep again.
    ASSERT_TRUE(eventually([&] { return s.displayWake.asleep() && s.displayWake.sleeps() != seen; }))
        << fill;
    seen = s.displayWake.sleeps();
    if (fill == 0) {
      for (int p = 0; p < ports; ++p) EXPECT_EQ(s.rxRowCount[p], static_cast<uint32_t>(std::min(frames[p], 6))) << p;
    }
    for (const auto& row : queue.take())
      shown.at(row->port).push_back(std::strtoul(row->cells[2].data(), nullptr, 16));
  }
  EXPECT_EQ(queue.refused(), 0);
  for (int p = 0; p < ports; ++p) {
    ASSERT_EQ(shown[p].size(), static_cast<size_t>(frames[p])) << "port " << p + 1;
    for (int i = 0; i < frames[p]; ++i) EXPECT_EQ(shown[p][i], static_cast<uint32_t>(0x100 * (p + 1) + i));
  }
}

}  // namespace
}  // namespace korvane
