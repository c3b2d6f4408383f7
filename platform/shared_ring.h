// One direction of a ring of messages in memory that two processes share: a producer appends
// whole records, a consumer takes them in order. The memory is the peer's too, and the peer may be
// a process that writes nonsense there; so each side keeps the index it owns to itself and writes
// it out only for the other to read, reads the other's index once per step, and checks it, and
// every length, before it touches the data. A consumer copies a record out once and uses only the
// copy. Nonsense from the peer gives Corrupt, never an access outside the ring.
//
// A record is a 32-bit length and that many bytes, stored from where the last one ended and
// wrapping at the end of the data area. Indices run freely (modulo 2^32), in bytes.
//
// The consumer may sleep: it says so first (sleeping()), then looks once more, and the producer
// looks at that word after it has published a record and tells the consumer by other means (a
// notification through the connection's socket). Polling consumers are never told.
#pragma once
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

namespace platform {

// The indices and the sleep word of one ring, in the shared memory. The producer writes `head`,
// the consumer `tail` and `sleeps`; on cache lines of their own, so polling one side's word does
// not disturb the other side's writes.
struct RingControl {
  alignas(64) std::atomic<uint32_t> head;  // bytes published by the producer
  alignas(64) std::atomic<uint32_t> tail;  // bytes taken by the consumer
  std::atomic<uint32_t> sleeps;            // non-zero: the consumer wants to be told of a record
};
static_assert(sizeof(RingControl) == 128);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

enum class RingStatus {
  Ok,
  Empty,    // nothing to take
  Full,     // no room now; the consumer has not taken enough yet
  TooBig,   // the record can never fit this ring, or not the consumer's limit
  Corrupt,  // the peer's index or a length makes no sense: the peer misbehaves
};

constexpr uint32_t kRingLengthBytes = 4;  // the length in front of every record

class RingProducer {
 public:
  // `size` bytes of data at `data`, a power of two of at least 64.
  RingProducer(RingControl& control, uint8_t* data, uint32_t size);

  // Appends one record made of the parts, in order, and publishes it.
  RingStatus put(std::span<const uint8_t> first, std::span<const uint8_t> second = {});
  // Whether the consumer has taken everything published (false also when its index is nonsense).
  bool drained() const;
  // After a put: whether the consumer sleeps and must be told. Orders the put before the look.
  bool consumerSleeps() const;
  // Whether the consumer said last that it is awake (a hint, for whether to wait for it polling).
  bool consumerAwake() const { return control_.sleeps.load(std::memory_order_relaxed) == 0; }
  // The largest record the ring can hold.
  uint32_t capacity() const { return size_ - kRingLengthBytes; }

 private:
  RingControl& control_;
  uint8_t* data_;
  uint32_t size_;
  uint32_t head_ = 0;  // ours; what the shared word says is only written, never believed
};

class RingConsumer {
 public:
  RingConsumer(RingControl& control, const uint8_t* data, uint32_t size);

  // Whether the producer has published anything not taken yet (which may still be nonsense).
  bool pending() const;
  // Takes the next record: its first head.size() bytes into `head`, the rest into `rest` (resized
  // to fit). Records shorter than `head` or longer than `limit` are Corrupt.
  RingStatus take(std::span<uint8_t> head, std::vector<uint8_t>& rest, uint32_t limit);
  // As take(), the rest into `rest` (at most rest.size() bytes; *restBytes tells how many came).
  RingStatus take(std::span<uint8_t> head, std::span<uint8_t> rest, uint32_t* restBytes);

  // Before sleeping: says so to the producer; then look at pending() once more. Orders the word's
  // write before that look.
  void sleeping();
  // Awake again: the producer need not tell.
  void awake();

 private:
  // The length of the next record and the bytes published; Ok, Empty or Corrupt.
  RingStatus next(uint32_t headBytes, uint32_t limit, uint32_t* length);
  void copyOut(uint32_t at, uint8_t* to, uint32_t n) const;

  RingControl& control_;
  const uint8_t* data_;
  uint32_t size_;
  uint32_t tail_ = 0;  // ours
};

}  // namespace platform
