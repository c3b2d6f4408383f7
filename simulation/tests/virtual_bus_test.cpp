#include "simulation/virtual_bus.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/tests/support/eventually.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/runtime_dir.h"
#include "simulation/bus_memory.h"
#include "bus_sleepers.h"

namespace {

using sim::BusFrame;
using sim::BusNode;

BusFrame numbered(uint32_t n) {
  BusFrame f;
  f.id = n & 0x7FF;
  f.len = 8;
  for (int i = 0; i < 4; ++i) f.data[i] = static_cast<uint8_t>(n >> (8 * i));
  return f;
}

uint32_t numberOf(const BusFrame& f) {
  return f.data[0] | f.data[1] << 8 | f.data[2] << 16 | static_cast<uint32_t>(f.data[3]) << 24;
}

class VirtualBus : public ::testing::Test {
 protected:
  testsupport::RuntimeDir dir;
};

TEST_F(VirtualBus, FramesTravelBetweenProcessesInOrderAndIntact) {
  constexpr uint32_t kFrames = 20000;
  // The receiver reports its progress through shared memory; the sender stays within half the
  // ring ahead of it, so however the two are scheduled no frame may be lost.
  void* mem = mmap(nullptr, sizeof(std::atomic<uint32_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  auto* progress = new (mem) std::atomic<uint32_t>(0);
  auto sender = BusNode::attach("can0");
  testsupport::Pipe ready;
  testsupport::Child receiver([&] {
    auto node = BusNode::attach("can0");
    ready.post();
    BusFrame f;
    for (uint32_t i = 0; i < kFrames; ++i) {
      if (!node->receive(f, 10000)) return 1;
      const BusFrame want = numbered(i);
      if (numberOf(f) != i || f.id != want.id || f.len != 8 || f.bitrate != 125000 || f.extended || f.remote)
        return 2;
      progress->store(i + 1);
    }
    return node->takeLost() == 0 ? 0 : 3;
  });
  ASSERT_TRUE(receiver.started());
  ASSERT_TRUE(ready.await());
  for (uint32_t i = 0; i < kFrames; ++i) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (i - progress->load() >= sim::kSlotCount / 2) {
      ASSERT_LT(std::chrono::steady_clock::now(), giveUp) << "receiver stopped at " << progress->load();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_TRUE(sender->send(numbered(i)));
  }
  EXPECT_EQ(receiver.wait(), 0);
  munmap(mem, sizeof(std::atomic<uint32_t>));
}

TEST_F(VirtualBus, EveryOtherNodeSeesEveryFrameInOneOrder) {
  auto a = BusNode::attach("shared");
  auto b = BusNode::attach("shared");
  auto c = BusNode::attach("shared");
  for (uint32_t i = 0; i < 100; ++i) {
    ASSERT_TRUE((i % 2 ? a : b)->send(numbered(i)));
  }
  BusFrame f;
  // c sees all, in sending order; a and b see only the other's frames.
  for (uint32_t i = 0; i < 100; ++i) {
    ASSERT_TRUE(c->receive(f, 1000));
    EXPECT_EQ(numberOf(f), i);
  }
  for (uint32_t i = 0; i < 100; i += 2) {
    ASSERT_TRUE(a->receive(f, 1000));
    EXPECT_EQ(numberOf(f), i);
  }
  for (uint32_t i = 1; i < 100; i += 2) {
    ASSERT_TRUE(b->receive(f, 1000));
    EXPECT_EQ(numberOf(f), i);
  }
  EXPECT_FALSE(a->receive(f, 0));
  EXPECT_FALSE(c->receive(f, 0));
}

TEST_F(VirtualBus, NodesOnSeparateBusesDoNotMeet) {
  auto a = BusNode::attach("one");
  auto b = BusNode::attach("two");
  ASSERT_TRUE(a->send(numbered(1)));
  BusFrame f;
  EXPECT_FALSE(b->receive(f, 50));
}

TEST_F(VirtualBus, NodeOfAnotherBitRateReceivesNothing) {
  auto sender = BusNode::attach("can0", 125000);
  auto other = BusNode::attach("can0", 250000);
  auto same = BusNode::attach("can0", 125000);
  ASSERT_TRUE(sender->send(numbered(1)));
  sender->setBitrate(250000);
  ASSERT_TRUE(sender->send(numbered(2)));

  BusFrame f;
  ASSERT_TRUE(other->receive(f, 1000));
  EXPECT_EQ(numberOf(f), 2u);
  EXPECT_EQ(f.bitrate, 250000u);
  EXPECT_FALSE(other->receive(f, 0));
  ASSERT_TRUE(same->receive(f, 1000));
  EXPECT_EQ(numberOf(f), 1u);
  EXPECT_FALSE(same->receive(f, 0));
  EXPECT_EQ(other->takeLost(), 0u);
}

// A frame wakes only the nodes that take it: a node asleep for frames of its bit rate stays asleep
// through frames of another bit rate and through its own.
TEST_F(VirtualBus, FramesWakeOnlyTheNodesThatTakeThem) {
  sim::BusMapping bus("can0");
  auto sleeper = BusNode::attach("can0", 125000);
  auto other = BusNode::attach("can0", 500000);
  BusFrame got;
  bool received = false;
  std::thread reader([&] { received = sleeper->receive(got, 20000); });
  const sim::WaiterSlot* mark = nullptr;
  ASSERT_TRUE(testsupport::eventually([&] { return (mark = simtest::sleeperFor(bus, 125000)) != nullptr; }));
  const uint32_t wakeUps = mark->wakeWord.load();
  struct Case {
    const char* what;
    BusNode* sender;
  };
  for (const Case& c : {Case{"another bit rate", other.get()}, Case{"its own frames", sleeper.get()}}) {
    SCOPED_TRACE(c.what);
    for (uint32_t i = 0; i < 100; ++i) ASSERT_TRUE(c.sender->send(numbered(i)));
    EXPECT_EQ(mark->wakeWord.load(), wakeUps);
    EXPECT_EQ(mark->sleepingFor.load(), sim::kSleeping | 125000);
  }
  ASSERT_TRUE(BusNode::attach("can0", 125000)->send(numbered(7)));
  reader.join();
  ASSERT_TRUE(received);
  EXPECT_EQ(numberOf(got), 7u);
}

TEST_F(VirtualBus, SlowReaderLosesOldestFramesAndCountsThem) {
  constexpr uint32_t kFrames = sim::kSlotCount * 3 + 123;
  auto writer = BusNode::attach("can0");
  auto reader = BusNode::attach("can0");
  for (uint32_t i = 0; i < kFrames; ++i) ASSERT_TRUE(writer->send(numbered(i)));

  BusFrame f;
  uint64_t received = 0;
  int64_t last = -1;
  while (reader->receive(f, 0)) {
    const auto n = static_cast<int64_t>(numberOf(f));
    ASSERT_GT(n, last);
    last = n;
    ++received;
  }
  const uint64_t lost = reader->takeLost();
  EXPECT_GT(lost, 0u);
  EXPECT_EQ(received + lost, kFrames);
  EXPECT_EQ(last, kFrames - 1);  // the newest frames survive
  EXPECT_EQ(reader->takeLost(), 0u);
}

TEST_F(VirtualBus, ReceiveEndsAtTimeLimitOrInterrupt) {
  auto node = BusNode::attach("can0");
  BusFrame f;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(node->receive(f, 100));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));

  std::thread waker([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    node->interrupt();
  });
  EXPECT_FALSE(node->receive(f, -1));
  waker.join();
}

// One thread waits for frames without taking them while another takes them, never waiting: the
// take leaves the interrupt to the waiter, and the wait leaves the frame to the take.
TEST_F(VirtualBus, AWaitForFramesTakesNothingAndTakesThatNeverWaitLeaveItsInterrupt) {
  auto sender = BusNode::attach("can0");
  auto node = BusNode::attach("can0");
  BusFrame f;
  EXPECT_FALSE(node->receive(f, 0));  // nothing there
  bool woke = false;
  std::thread waiter([&] { woke = node->waitForFrame(10000); });
  ASSERT_TRUE(sender->send(numbered(1)));
  waiter.join();
  EXPECT_TRUE(woke);
  EXPECT_TRUE(node->waitForFrame(0));  // still there: the wait took nothing
  ASSERT_TRUE(node->receive(f, 0));
  EXPECT_EQ(numberOf(f), 1u);
  EXPECT_FALSE(node->receive(f, 0));

  node->interrupt();
  EXPECT_FALSE(node->receive(f, 0));
  EXPECT_FALSE(node->waitForFrame(-1)) << "the interrupt was meant for the waiting thread";
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    node->interrupt();
  });
  EXPECT_FALSE(node->waitForFrame(-1));
  stopper.join();
}

TEST_F(VirtualBus, WaitingNodeWakesForAFrameAndCostsNoCpu) {
  auto sender = BusNode::attach("can0");
  auto node = BusNode::attach("can0");
  rusage before{}, after{};
  bool got = false;
  std::thread waiter([&] {
    getrusage(RUSAGE_THREAD, &before);
    BusFrame f;
    got = node->receive(f, 10000);
    getrusage(RUSAGE_THREAD, &after);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(sender->send(numbered(7)));
  waiter.join();
  EXPECT_TRUE(got);
  auto us = [](const rusage& r) {
    return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
  };
  // Half a second of waiting; a spinning waiter would burn all of it.
  EXPECT_LT(us(after) - us(before), 100000L);
}

TEST_F(VirtualBus, SendRefusesFramesThatCannotExist) {
  auto node = BusNode::attach("can0");
  BusFrame f;
  f.len = 9;
  EXPECT_FALSE(node->send(f));
  f.len = 0;
  f.id = 0x800;
  EXPECT_FALSE(node->send(f));
  f.extended = true;
  EXPECT_TRUE(node->send(f));
  f.id = 0x20000000;
  EXPECT_FALSE(node->send(f));
}

TEST_F(VirtualBus, BusNamesAreCheckedAndStayInsideTheRuntimeDirectory) {
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a b", "bus\n", "/abs"}) {
    EXPECT_THROW(BusNode::attach(bad), std::runtime_error) << bad;
  }
  EXPECT_THROW(BusNode::attach(std::string(65, 'a')), std::runtime_error);
  EXPECT_NO_THROW(BusNode::attach(std::string(64, 'a')));
  EXPECT_NO_THROW(BusNode::attach("Lab-1_bus.2"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "buses" / "Lab-1_bus.2"));
}

TEST_F(VirtualBus, ForeignFileIsRefused) {
  std::filesystem::create_directories(dir.path() / "buses");
  {
    FILE* f = std::fopen((dir.path() / "buses" / "junk").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("not a bus", f);
    std::fclose(f);
  }
  EXPECT_THROW(BusNode::attach("junk"), std::runtime_error);
}

// A writer (in another process) takes its sequence, claims its slot and is then stopped for
// longer than the dead-writer time, until the ring has come round to its slot. The writer of the
// next lap must not take the slot over: the stopped one would later write its words into the
// frame that readers already see as committed, and put back an older stamp.
TEST_F(VirtualBus, StoppedWriterKeepsItsSlotAndNoFrameIsTorn) {
  auto sender = BusNode::attach("can0");
  sim::BusMapping mapping("can0");
  sim::BusImage& bus = mapping.image();

  const uint64_t stopped = bus.header.head.fetch_add(1);
  sim::BusSlot& slot = bus.slots[stopped & (sim::kSlotCount - 1)];
  uint64_t before = slot.stamp.load();
  ASSERT_TRUE(slot.stamp.compare_exchange_strong(before, 2 * stopped + 1));

  for (uint32_t i = 1; i < sim::kSlotCount; ++i) ASSERT_TRUE(sender->send(numbered(i)));
  auto reader = BusNode::attach("can0");  // starts at the lap that meets the claimed slot
  ASSERT_EQ(reader->nextPlace(), stopped + sim::kSlotCount);
  ASSERT_TRUE(sender->send(numbered(sim::kSlotCount)));  // waits the dead-writer time, then drops
  EXPECT_EQ(slot.stamp.load(), 2 * stopped + 1);

  // The stopped writer goes on: its words (a frame a reader of this lap would accept), then its stamp.
  slot.word[0].store(0x7AA | uint64_t{8} << 32);
  slot.word[1].store(0xDEADBEEFDEADBEEFull);
  slot.word[2].store(reader->bitrate() | uint64_t{0xFFFF} << 32);
  slot.word[3].store(0);
  ASSERT_TRUE(sender->send(numbered(sim::kSlotCount + 1)));
  BusFrame f;
  ASSERT_TRUE(reader->receive(f, 5000));  // skips the dropped frame
  EXPECT_EQ(numberOf(f), sim::kSlotCount + 1);
  EXPECT_EQ(reader->takeLost(), 1u);

  slot.stamp.store(2 * stopped + 2);
  ASSERT_TRUE(sender->send(numbered(sim::kSlotCount + 2)));
  ASSERT_TRUE(reader->receive(f, 5000));
  EXPECT_EQ(numberOf(f), sim::kSlotCount + 2);
  EXPECT_EQ(reader->takeLost(), 0u);
}

// Writers are killed in a loop, each while it holds a slot between its claim and its commit (as a
// "canbus gen" killed at the wrong moment). The slots they leave do not cost later writers a frame
// or a wait: a full lap afterwards reaches a reader whole, and fast.
TEST_F(VirtualBus, WritersKilledMidFrameCostNoFrameAndNoWaitLater) {
  constexpr int kKills = 10;
  sim::BusMapping mapping("can0");
  sim::BusImage& bus = mapping.image();
  // Whether a slot is inside a frame of a sequence handed out since `from`.
  auto midFrameSince = [&bus](uint64_t from) {
    for (const auto& slot : bus.slots) {
      const uint64_t stamp = slot.stamp.load();
      if ((stamp & 1) && stamp / 2 >= from) return true;
    }
    return false;
  };
  int caught = 0;
  for (int k = 0; k < kKills; ++k) {
    const uint64_t from = bus.header.head.load();
    const pid_t writer = testsupport::forkChild([] {
      auto node = BusNode::attach("can0");
      for (uint32_t i = 0;; ++i) node->send(numbered(i));
      return 0;
    });
    ASSERT_GT(writer, 0);
    // Stopped at random moments until it is caught inside a frame, then killed there. Where the
    // scheduler only ever stops it between frames (a busy machine of few cores), it is killed
    // there and counts for nothing.
    for (int tries = 0; tries < 100000; ++tries) {
      ::kill(writer, SIGSTOP);
      int status = 0;
      ASSERT_EQ(::waitpid(writer, &status, WUNTRACED), writer);
      if (midFrameSince(from)) {
        ++caught;
        break;
      }
      ::kill(writer, SIGCONT);
      std::this_thread::sleep_for(std::chrono::microseconds(tries % 50));
    }
    ::kill(writer, SIGKILL);
    EXPECT_EQ(testsupport::waitChild(writer), 128 + SIGKILL);
    if (caught <= k) break;  // not caught: the next would not be either
  }
  if (caught == 0) GTEST_SKIP() << "no writer was caught inside a frame on this machine";

  auto sender = BusNode::attach("can0");
  auto reader = BusNode::attach("can0");
  const auto start = std::chrono::steady_clock::now();
  for (uint32_t i = 0; i < sim::kSlotCount; ++i) ASSERT_TRUE(sender->send(numbered(i)));
  const auto lap = std::chrono::steady_clock::now() - start;
  BusFrame f;
  uint32_t received = 0, inPlace = 0;
  while (received < sim::kSlotCount && reader->receive(f, 1000)) inPlace += numberOf(f) == received++;
  EXPECT_EQ(received, sim::kSlotCount);
  EXPECT_EQ(inPlace, sim::kSlotCount);  // each frame in its order
  EXPECT_EQ(reader->takeLost(), 0u);
  // A stall is the dead-writer time per left slot; half of all of them is a generous bound.
  EXPECT_LT(lap, kKills * std::chrono::milliseconds(200) / 2);
}

TEST_F(VirtualBus, ConcurrentWritersLoseNothingForAFastReader) {
  constexpr int kWriters = 4;
  constexpr uint32_t kEach = 1500;  // all together fit in the ring
  auto reader = BusNode::attach("can0");
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w] {
      auto node = BusNode::attach("can0");
      for (uint32_t i = 0; i < kEach; ++i) node->send(numbered(static_cast<uint32_t>(w) << 24 | i));
    });
  }
  for (auto& t : writers) t.join();
  std::vector<uint32_t> next(kWriters, 0);
  BusFrame f;
  uint32_t total = 0;
  while (reader->receive(f, 0)) {
    const uint32_t n = numberOf(f);
    const uint32_t w = n >> 24;
    ASSERT_LT(w, static_cast<uint32_t>(kWriters));
    EXPECT_EQ(n & 0xFFFFFF, next[w]++);  // each writer's frames in its own order
    ++total;
  }
  EXPECT_EQ(total, kWriters * kEach);
  EXPECT_EQ(reader->takeLost(), 0u);
}

TEST_F(VirtualBus, TimeStampsFollowTheMonotonicClock) {
  auto a = BusNode::attach("can0");
  auto b = BusNode::attach("can0");
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t before = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  ASSERT_TRUE(a->send(numbered(1)));
  ASSERT_TRUE(a->send(numbered(2)));
  BusFrame f1, f2;
  ASSERT_TRUE(b->receive(f1, 1000));
  ASSERT_TRUE(b->receive(f2, 1000));
  EXPECT_GE(f1.timestampNs, before);
  EXPECT_GE(f2.timestampNs, f1.timestampNs);
}

}  // namespace
