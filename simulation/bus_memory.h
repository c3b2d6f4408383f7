// The shared-memory image of one virtual bus: a ring of frame slots with a global sequence number.
//
// A writer takes sequence s with fetch_add on `head`, claims slot s % kSlotCount by putting its
// name (process id) into `claim`, marks it with stamp 2s+1, fills it, commits with stamp 2s+2 and
// lets the claim go. Only the holder of the claim writes a slot; a claim whose process is gone is
// taken back by the next writer. Readers copy a slot and check the stamp again afterwards
// (seqlock), so a slot that is overwritten while read is never delivered torn. An all-zero file is
// a valid empty bus, so no process has to initialise it.
//
// A node that sleeps for frames says so in a waiter slot of its own, with the bit rate it sleeps
// for; a writer wakes only the sleepers of its frame's bit rate, and not its own node. A node that
// found no waiter slot (or a bus file made before there were any) sleeps on the common word,
// which a writer rings whenever anyone sleeps there.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace sim {

constexpr uint32_t kSlotCount = 8192;  // a power of two
constexpr uint32_t kWaiterSlots = 64;
constexpr uint64_t kBusMagic = 0x3153554256514554ull;  // "TQVBUS1"

struct alignas(64) BusSlot {
  std::atomic<uint64_t> stamp;    // 0 empty, 2s+1 being written, 2s+2 holds sequence s
  std::atomic<uint64_t> word[4];  // packed frame, see virtual_bus.cpp
  std::atomic<uint64_t> claim;    // 0 free, else writer's process id << 32 | sequence (low 32 bits)
};
static_assert(sizeof(BusSlot) == 64);

struct BusHeader {
  alignas(64) std::atomic<uint64_t> magic;
  std::atomic<uint32_t> nextNodeId;
  alignas(64) std::atomic<uint64_t> head;  // next sequence number to hand out
  alignas(64) std::atomic<uint32_t> wakeWord;  // futex word, bumped after a commit when nodes sleep
  std::atomic<uint32_t> sleepers;  // on wakeWord
  std::atomic<uint32_t> waitersUsed;  // waiter slots ever claimed reach no further
};

constexpr uint64_t kSleeping = uint64_t{1} << 32;

struct alignas(64) WaiterSlot {
  std::atomic<uint64_t> owner;        // 0 free, else the node's process id << 32 | node id
  std::atomic<uint32_t> wakeWord;     // futex word of the node, bumped by whoever wakes it
  std::atomic<uint64_t> sleepingFor;  // kSleeping | bit rate while the node sleeps, else 0
};

struct BusImage {
  BusHeader header;
  BusSlot slots[kSlotCount];
  WaiterSlot waiters[kWaiterSlots];
};
// A bus file made before the waiter slots ends where they begin; it is used without them.
constexpr std::size_t kBusBytesWithoutWaiters = sizeof(BusHeader) + sizeof(BusSlot) * kSlotCount;
static_assert(sizeof(BusImage) == kBusBytesWithoutWaiters + sizeof(WaiterSlot) * kWaiterSlots);

static_assert(std::atomic<uint64_t>::is_always_lock_free);

// True for 1 to 64 characters of [A-Za-z0-9_.-], except "." and ".." and a leading '-'.
bool isValidBusName(const std::string& name);

// A mapping of a bus image, created in the runtime directory when missing.
class BusMapping {
 public:
  explicit BusMapping(const std::string& busName);  // throws std::runtime_error
  ~BusMapping();
  BusMapping(const BusMapping&) = delete;
  BusMapping& operator=(const BusMapping&) = delete;

  BusImage& image() { return *image_; }
  // Null for a bus file without waiter slots.
  WaiterSlot* waiters() { return withWaiters_ ? image_->waiters : nullptr; }

 private:
  BusImage* image_ = nullptr;
  std::size_t size_ = 0;
  bool withWaiters_ = false;
};

}  // namespace sim
