/*
 * Moves length-prefixed records through a power-of-two ring whose free-running 32-bit indices are
 * masked to offsets. Each side keeps its own index and reads the peer's once per step. It checks
 * that distance and every length against the ring before copying, then publishes its index with a
 * release store after its copies, so the peer's acquire load sees the bytes first. The sleep word
 * and the seq_cst fences pair up so that a sleeping consumer and a publishing producer cannot both
 * miss each other.
 */
#include "platform/shared_ring.h"

#include <cassert>
#include <cstring>

namespace platform {

namespace {

// Copies into the ring from `at` on, wrapping at its end.
void copyIn(uint8_t* data, uint32_t size, uint32_t at, const uint8_t* from, uint32_t n) {
  // The mask works only because size is a power of two. With size 4096, at 4100 gives offset 4,
  // and n 10 at offset 4090 copies 6 bytes, then 4 from the start.
  const uint32_t offset = at & (size - 1);
  const uint32_t first = n < size - offset ? n : size - offset;
  if (first) std::memcpy(data + offset, from, first);
  if (n > first) std::memcpy(data, from + first, n - first);
}

}  // namespace

RingProducer::RingProducer(RingControl& control, uint8_t* data, uint32_t size)
    : control_(control), data_(data), size_(size) {
  assert(size >= 64 && (size & (size - 1)) == 0);
}

RingStatus RingProducer::put(std::span<const uint8_t> first, std::span<const uint8_t> second) {
  const uint64_t length = uint64_t(first.size()) + second.size();
  if (length > capacity()) return RingStatus::TooBig;
  // Unsigned subtraction stays right across the 2^32 wrap: a head_ of 5 after wrapping and a tail
  // of 0xFFFFFFF0 give used 21.
  const uint32_t used = head_ - control_.tail.load(std::memory_order_acquire);
  if (used > size_) return RingStatus::Corrupt;  // the consumer took more than was ever there
  if (size_ - used < kRingLengthBytes + length) return RingStatus::Full;
  const uint32_t n = uint32_t(length);
  uint8_t prefix[kRingLengthBytes];
  std::memcpy(prefix, &n, sizeof n);
  uint32_t at = head_;
  copyIn(data_, size_, at, prefix, kRingLengthBytes);
  at += kRingLengthBytes;
  copyIn(data_, size_, at, first.data(), uint32_t(first.size()));
  at += uint32_t(first.size());
  copyIn(data_, size_, at, second.data(), uint32_t(second.size()));
  at += uint32_t(second.size());
  // head_ moves only after every byte is in place, and the release store below publishes those
  // bytes together with the index.
  head_ = at;
  control_.head.store(head_, std::memory_order_release);
  return RingStatus::Ok;
}

bool RingProducer::drained() const { return control_.tail.load(std::memory_order_acquire) == head_; }

bool RingProducer::consumerSleeps() const {
  // The record's publication before the look at the word; the consumer orders its word before
  // its last look at the head the same way, so one of the two sees the other.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  return control_.sleeps.load(std::memory_order_relaxed) != 0;
}

RingConsumer::RingConsumer(RingControl& control, const uint8_t* data, uint32_t size)
    : control_(control), data_(data), size_(size) {
  assert(size >= 64 && (size & (size - 1)) == 0);
}

bool RingConsumer::pending() const { return control_.head.load(std::memory_order_acquire) != tail_; }

void RingConsumer::sleeping() {
  control_.sleeps.store(1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void RingConsumer::awake() {
  // Stores only when the word is set, so a consumer that stays awake writes nothing to the shared
  // line on each look.
  if (control_.sleeps.load(std::memory_order_relaxed)) control_.sleeps.store(0, std::memory_order_relaxed);
}

void RingConsumer::copyOut(uint32_t at, uint8_t* to, uint32_t n) const {
  const uint32_t offset = at & (size_ - 1);
  const uint32_t first = n < size_ - offset ? n : size_ - offset;
  if (first) std::memcpy(to, data_ + offset, first);
  if (n > first) std::memcpy(to + first, data_, n - first);
}

RingStatus RingConsumer::next(uint32_t headBytes, uint32_t limit, uint32_t* length) {
  const uint32_t published = control_.head.load(std::memory_order_acquire) - tail_;
  if (published == 0) return RingStatus::Empty;
  // A producer publishes whole records, within the ring.
  if (published > size_ || published < kRingLengthBytes) return RingStatus::Corrupt;
  uint32_t n = 0;
  uint8_t prefix[kRingLengthBytes];
  copyOut(tail_, prefix, kRingLengthBytes);
  std::memcpy(&n, prefix, sizeof n);
  // The prefix must fit in what was published and lie between headBytes and limit. With 20 bytes
  // published, a prefix of 17 is Corrupt, as only 16 follow it.
  if (n > published - kRingLengthBytes || n < headBytes || n > limit) return RingStatus::Corrupt;
  *length = n;
  return RingStatus::Ok;
}

RingStatus RingConsumer::take(std::span<uint8_t> head, std::vector<uint8_t>& rest, uint32_t limit) {
  uint32_t n = 0;
  const RingStatus s = next(uint32_t(head.size()), limit, &n);
  if (s != RingStatus::Ok) return s;
  const uint32_t h = uint32_t(head.size());
  copyOut(tail_ + kRingLengthBytes, head.data(), h);
  rest.resize(n - h);
  copyOut(tail_ + kRingLengthBytes + h, rest.data(), n - h);
  // The tail advances past prefix and payload only after both copies, so the producer counts those
  // bytes as used until they have been read.
  tail_ += kRingLengthBytes + n;
  control_.tail.store(tail_, std::memory_order_release);
  return RingStatus::Ok;
}

RingStatus RingConsumer::take(std::span<uint8_t> head, std::span<uint8_t> rest, uint32_t* restBytes) {
  uint32_t n = 0;
  const uint64_t limit = uint64_t(head.size()) + rest.size();
  // The limit is the head size plus the rest's capacity, clamped to 32 bits, so a record longer
  // than both is Corrupt instead of being copied past rest.
  const RingStatus s = next(uint32_t(head.size()), limit > UINT32_MAX ? UINT32_MAX : uint32_t(limit), &n);
  if (s != RingStatus::Ok) return s;
  const uint32_t h = uint32_t(head.size());
  copyOut(tail_ + kRingLengthBytes, head.data(), h);
  copyOut(tail_ + kRingLengthBytes + h, rest.data(), n - h);
  *restBytes = n - h;
  tail_ += kRingLengthBytes + n;
  control_.tail.store(tail_, std::memory_order_release);
  return RingStatus::Ok;
}

}  // namespace platform
