// The ring of records in shared memory: whole records in order across its wrap, between threads
// and processes with sleeping consumers told by another channel, and nonsense from the peer found
// before anything outside the ring is touched.
#include "platform/shared_ring.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <thread>

#include "platform/tests/support/forked_child.h"

namespace platform {
namespace {

constexpr uint32_t kSize = 256;

// A ring's control and data, the data on the heap by itself so that the address sanitizer sees
// any access beyond it.
struct Ring {
  RingControl control{};
  std::unique_ptr<uint8_t[]> data{new uint8_t[kSize]()};
  RingProducer producer{control, data.get(), kSize};
  RingConsumer consumer{control, data.get(), kSize};
};

std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(seed + i * 31);
  return v;
}

TEST(SharedRing, RecordsComeWholeAndInOrderAcrossTheWrap) {
  Ring r;
  uint8_t head[2];
  std::vector<uint8_t> rest;
  // Lengths that put the length word and the data across the end of the ring in every way.
  for (size_t round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const size_t n = 2 + (round * 37) % 120;
    const auto a = bytes(n / 3, uint8_t(round)), b = bytes(n - n / 3, uint8_t(round + 100));
    ASSERT_EQ(r.producer.put(a, b), RingStatus::Ok);
    EXPECT_FALSE(r.producer.drained());
    ASSERT_TRUE(r.consumer.pending());
    ASSERT_EQ(r.consumer.take(head, rest, kSize), RingStatus::Ok);
    std::vector<uint8_t> whole(head, head + 2);
    whole.insert(whole.end(), rest.begin(), rest.end());
    std::vector<uint8_t> sent = a;
    sent.insert(sent.end(), b.begin(), b.end());
    EXPECT_EQ(whole, sent);
    EXPECT_TRUE(r.producer.drained());
    EXPECT_FALSE(r.consumer.pending());
    EXPECT_EQ(r.consumer.take(head, rest, kSize), RingStatus::Empty);
  }
}

TEST(SharedRing, AFullRingRefusesUntilTheConsumerTakes) {
  Ring r;
  EXPECT_EQ(r.producer.capacity(), kSize - kRingLengthBytes);
  EXPECT_EQ(r.producer.put(bytes(kSize - kRingLengthBytes + 1, 0)), RingStatus::TooBig);
  const auto half = bytes(kSize / 2 - kRingLengthBytes, 1);
  ASSERT_EQ(r.producer.put(half), RingStatus::Ok);
  ASSERT_EQ(r.producer.put(half), RingStatus::Ok);
  EXPECT_EQ(r.producer.put(bytes(1, 2)), RingStatus::Full);
  std::vector<uint8_t> rest;
  ASSERT_EQ(r.consumer.take({}, rest, kSize), RingStatus::Ok);
  EXPECT_EQ(rest, half);
  EXPECT_EQ(r.producer.put(bytes(1, 2)), RingStatus::Ok);
  // Into a buffer of the caller: never more than it holds.
  uint8_t small[4];
  uint32_t got = 0;
  EXPECT_EQ(r.consumer.take({}, std::span<uint8_t>(small), &got), RingStatus::Corrupt);  // longer than 4
  uint8_t big[kSize];
  ASSERT_EQ(r.consumer.take({}, std::span<uint8_t>(big), &got), RingStatus::Ok);
  EXPECT_EQ(got, half.size());
  ASSERT_EQ(r.consumer.take({}, std::span<uint8_t>(small), &got), RingStatus::Ok);
  EXPECT_EQ(got, 1u);
}

// What a peer may write into the shared words: each is found out, and nothing is taken.
TEST(SharedRing, NonsenseFromThePeerIsFoundBeforeItIsUsed) {
  struct Case {
    const char* name;
    uint32_t head;        // published by the "producer"
    uint32_t length;      // the length word at the consumer's place
    uint32_t headBytes;   // what the consumer needs at least
    uint32_t limit;       // what it takes at most
  };
  const Case cases[] = {
      {"head beyond the ring", kSize + 1, 4, 0, kSize},
      {"head behind the tail", uint32_t(-8), 4, 0, kSize},
      {"less than a length word published", 3, 0, 0, kSize},
      {"length beyond what was published", 12, 9, 0, kSize},
      {"length beyond the ring", kSize, 0xFFFFFFF0u, 0, kSize},
      {"length beyond the consumer's limit", 40, 36, 0, 20},
      {"shorter than the consumer's header", 8, 4, 16, kSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ring r;
    std::memcpy(r.data.get(), &c.length, 4);
    r.control.head.store(c.head);
    std::vector<uint8_t> head(c.headBytes), rest;
    EXPECT_EQ(r.consumer.take(head, rest, c.limit), RingStatus::Corrupt);
    EXPECT_EQ(r.control.tail.load(), 0u);  // nothing taken
  }
  // A consumer index the producer cannot believe: more taken than was ever there.
  Ring r;
  r.control.tail.store(kSize + 4);
  EXPECT_EQ(r.producer.put(bytes(4, 0)), RingStatus::Corrupt);
}

// A producer thread and a consumer thread; the consumer sleeps whenever the ring is empty and is
// told through a pipe, as a device connection tells through its socket. No record may be stranded.
TEST(SharedRing, AConsumerThatSleepsIsAlwaysToldOfTheNextRecord) {
  Ring r;
  int bell[2];
  ASSERT_EQ(pipe(bell), 0);
  constexpr uint32_t kRecords = 20000;
  std::thread producer([&] {
    for (uint32_t i = 0; i < kRecords; ++i) {
      uint8_t rec[8];
      std::memcpy(rec, &i, 4);
      std::memset(rec + 4, int(i & 0xFF), 4);
      while (r.producer.put(std::span<const uint8_t>(rec, 4 + i % 5)) == RingStatus::Full) std::this_thread::yield();
      if (r.producer.consumerSleeps()) {
        ASSERT_EQ(write(bell[1], "k", 1), 1);
      }
    }
  });
  uint32_t expected = 0, sleeps = 0;
  while (expected < kRecords) {
    uint8_t head[4];
    std::vector<uint8_t> rest;
    const RingStatus s = r.consumer.take(head, rest, 16);
    if (s == RingStatus::Ok) {
      uint32_t n;
      std::memcpy(&n, head, 4);
      ASSERT_EQ(n, expected);
      ASSERT_EQ(rest.size(), n % 5);
      for (uint8_t b : rest) ASSERT_EQ(b, uint8_t(n & 0xFF));
      ++expected;
      continue;
    }
    ASSERT_EQ(s, RingStatus::Empty);
    r.consumer.sleeping();
    if (!r.consumer.pending()) {
      ++sleeps;
      pollfd p{bell[0], POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 10000), 1) << "a record was published, and the consumer never told, after " << expected;
      char drain[64];
      ASSERT_GT(read(bell[0], drain, sizeof drain), 0);
    }
    r.consumer.awake();
  }
  producer.join();
  close(bell[0]);
  close(bell[1]);
  EXPECT_FALSE(r.consumer.pending());
  RecordProperty("sleeps", int(sleeps));
}

// The same between processes, in memory both map.
TEST(SharedRing, WorksBetweenProcesses) {
  const size_t bytes = sizeof(RingControl) + kSize;
  void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* control = new (shared) RingControl{};
  auto* data = static_cast<uint8_t*>(shared) + sizeof(RingControl);
  int bell[2];
  ASSERT_EQ(pipe(bell), 0);
  constexpr uint32_t kRecords = 5000;
  testsupport::Child producer([&] {
    RingProducer p(*control, data, kSize);
    for (uint32_t i = 0; i < kRecords; ++i) {
      while (p.put(std::span<const uint8_t>(reinterpret_cast<uint8_t*>(&i), 4)) == RingStatus::Full) usleep(10);
      if (p.consumerSleeps() && write(bell[1], "k", 1) != 1) return 1;
    }
    return 0;
  });
  RingConsumer c(*control, data, kSize);
  uint32_t expected = 0;
  while (expected < kRecords) {
    uint8_t head[4];
    std::vector<uint8_t> rest;
    const RingStatus s = c.take(head, rest, 4);
    if (s == RingStatus::Ok) {
      uint32_t n;
      std::memcpy(&n, head, 4);
      ASSERT_EQ(n, expected++);
      continue;
    }
    ASSERT_EQ(s, RingStatus::Empty);
    c.sleeping();
    if (!c.pending()) {
      pollfd p{bell[0], POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 10000), 1) << "stranded after " << expected;
      char drain[64];
      ASSERT_GT(read(bell[0], drain, sizeof drain), 0);
    }
    c.awake();
  }
  EXPECT_EQ(producer.wait(), 0);
  close(bell[0]);
  close(bell[1]);
  munmap(shared, bytes);
}

}  // namespace
}  // namespace platform
