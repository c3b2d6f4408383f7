#include "simulation/virtual_bus.h"

#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <chrono>

#include "simulation/bus_memory.h"
#include "platform/clocks.h"
#include "platform/futex.h"
#include "platform/hand_off.h"

namespace sim {

namespace {

constexpr uint64_t kSlotMask = kSlotCount - 1;
// A reader that was overrun restarts this far behind the newest frame, so it is not overrun again at once.
constexpr uint64_t kRestartDistance = kSlotCount - kSlotCount / 8;
// A slot that stays uncommitted this long is skipped by readers (its writer died before it claimed
// the slot, or does not go on); a writer waits this long at most for a live writer to let go.
constexpr auto kDeadWriter = std::chrono::milliseconds(200);
// A reader polls this long for the next frame before it sleeps, while recent frames came that
// soon: on a bus whose frames come farther apart, every poll would be a core's time lost.
constexpr std::chrono::nanoseconds kPollWindow{20'000};

uint64_t claimOf(uint64_t seq) { return uint64_t(uint32_t(::getpid())) << 32 | uint32_t(seq); }

// The process named by a claim still exists (as the owner bit of a robust futex tells).
bool claimantAlive(uint64_t claim) {
  const pid_t pid = pid_t(claim >> 32);
  return pid == ::getpid() || ::kill(pid, 0) == 0 || errno == EPERM;
}

// Slot words: 0 = id | len << 32 | extended << 40 | remote << 41; 1 = data bytes 0..7 (byte 0 lowest);
// 2 = bit rate | sender node << 32; 3 = time stamp.
void pack(const BusFrame& f, uint32_t sender, uint32_t bitrate, uint64_t w[4]) {
  w[0] = f.id | uint64_t{f.len} << 32 | uint64_t{f.extended} << 40 | uint64_t{f.remote} << 41;
  w[1] = 0;
  for (int i = 0; i < 8; ++i) w[1] |= uint64_t{f.data[i]} << (8 * i);
  w[2] = bitrate | uint64_t{sender} << 32;
  w[3] = f.timestampNs;
}

void unpack(const uint64_t w[4], BusFrame& f, uint32_t& sender) {
  f.id = static_cast<uint32_t>(w[0]);
  f.len = static_cast<uint8_t>(w[0] >> 32);
  f.extended = (w[0] >> 40) & 1;
  f.remote = (w[0] >> 41) & 1;
  for (int i = 0; i < 8; ++i) f.data[i] = static_cast<uint8_t>(w[1] >> (8 * i));
  f.bitrate = static_cast<uint32_t>(w[2]);
  sender = static_cast<uint32_t>(w[2] >> 32);
  f.timestampNs = w[3];
}

}  // namespace

struct BusNode::Impl {
  explicit Impl(const std::string& name) : mapping(name), bus(mapping.image()) {}
  ~Impl() {
    if (waiter) {
      waiter->sleepingFor.store(0);
      waiter->owner.store(0);
    }
  }

  BusMapping mapping;
  BusImage& bus;
  uint32_t nodeId = 0;
  WaiterSlot* waiter = nullptr;  // null: this node sleeps on the common word
  std::atomic<uint32_t> bitrate{0};
  // Next sequence to read: written by the receiving thread (or the takers, one at a time), read by
  // a thread in waitForFrame().
  std::atomic<uint64_t> position{0};
  // The place whose writer has not committed it yet, since when: a writer that died there is
  // passed over after kDeadWriter, also by takes that never wait.
  uint64_t stuckAt = ~uint64_t{0};
  std::chrono::steady_clock::time_point stuckSince{};
  std::atomic<uint64_t> lost{0};
  std::atomic<bool> interrupted{false};
  platform::SpinEstimate pollEstimate;  // whether the next frame tends to come within kPollWindow

  void claimWaiterSlot();
  void wakeTakers(uint32_t rate);
  void sleep(const BusSlot& slot, uint64_t committed, int waitMs);
  void wakeSelf();

  void skipOverrun(uint64_t at) {
    const uint64_t head = bus.header.head.load();
    uint64_t next = head > kRestartDistance ? head - kRestartDistance : 0;
    next = std::max(next, at + 1);
    lost.fetch_add(next - position.load(std::memory_order_relaxed));
    position.store(next, std::memory_order_relaxed);
  }
};

// A free slot, or else one whose process is gone.
void BusNode::Impl::claimWaiterSlot() {
  WaiterSlot* slots = mapping.waiters();
  if (!slots) return;
  const uint64_t mine = uint64_t(uint32_t(::getpid())) << 32 | nodeId;
  for (bool takeDead : {false, true}) {
    for (uint32_t i = 0; i < kWaiterSlots; ++i) {
      uint64_t holder = slots[i].owner.load();
      if (holder != 0 && (!takeDead || claimantAlive(holder))) continue;
      if (!slots[i].owner.compare_exchange_strong(holder, mine)) continue;
      slots[i].sleepingFor.store(0);
      uint32_t used = bus.header.waitersUsed.load();
      while (used < i + 1 && !bus.header.waitersUsed.compare_exchange_weak(used, i + 1)) {
      }
      waiter = &slots[i];
      return;
    }
  }
}

// Wakes the nodes asleep for frames of this bit rate, except this one: the sleeper's mark is
// taken away by the one who wakes it, so a node is woken once however many frames come, and the
// mark of a node whose process died costs one wake at most.
void BusNode::Impl::wakeTakers(uint32_t rate) {
  BusHeader& h = bus.header;
  if (WaiterSlot* slots = mapping.waiters()) {
    const uint64_t wanted = kSleeping | rate;
    const uint32_t used = std::min(h.waitersUsed.load(std::memory_order_relaxed), kWaiterSlots);
    for (uint32_t i = 0; i < used; ++i) {
      WaiterSlot& w = slots[i];
      uint64_t mark = w.sleepingFor.load(std::memory_order_relaxed);
      if (mark != wanted || &w == waiter) continue;
      if (!w.sleepingFor.compare_exchange_strong(mark, 0)) continue;
      w.wakeWord.fetch_add(1);
      platform::futexWakeAll(reinterpret_cast<uint32_t*>(&w.wakeWord));
    }
  }
  if (h.sleepers.load() != 0) {
    h.wakeWord.fetch_add(1);
    platform::futexWakeAll(reinterpret_cast<uint32_t*>(&h.wakeWord));
  }
}

// Sleeps until a frame for this node may have come at `slot`, an interrupt, or `waitMs` (-1: no limit).
void BusNode::Impl::sleep(const BusSlot& slot, uint64_t committed, int waitMs) {
  const int64_t deadline = waitMs < 0 ? -1 : platform::deadlineAfterMs(waitMs);
  if (waiter) {
    const uint32_t word = waiter->wakeWord.load();
    waiter->sleepingFor.store(kSleeping | bitrate.load());
    if (slot.stamp.load() < committed && !interrupted.load())
      platform::futexWait(reinterpret_cast<uint32_t*>(&waiter->wakeWord), word, deadline);
    waiter->sleepingFor.store(0);
    return;
  }
  BusHeader& h = bus.header;
  h.sleepers.fetch_add(1);
  const uint32_t word = h.wakeWord.load();
  if (slot.stamp.load() < committed && !interrupted.load())
    platform::futexWait(reinterpret_cast<uint32_t*>(&h.wakeWord), word, deadline);
  h.sleepers.fetch_sub(1);
}

void BusNode::Impl::wakeSelf() {
  std::atomic<uint32_t>& word = waiter ? waiter->wakeWord : bus.header.wakeWord;
  word.fetch_add(1);
  platform::futexWakeAll(reinterpret_cast<uint32_t*>(&word));
}

BusNode::BusNode(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
BusNode::~BusNode() = default;

std::unique_ptr<BusNode> BusNode::attach(const std::string& busName, uint32_t bitrate) {
  auto impl = std::make_unique<Impl>(busName);
  impl->nodeId = impl->bus.header.nextNodeId.fetch_add(1) + 1;
  if (impl->nodeId == 0) impl->nodeId = impl->bus.header.nextNodeId.fetch_add(1) + 1;
  impl->bitrate.store(bitrate);
  impl->position.store(impl->bus.header.head.load());
  impl->claimWaiterSlot();
  return std::unique_ptr<BusNode>(new BusNode(std::move(impl)));
}

void BusNode::setBitrate(uint32_t bitrate) {
  impl_->bitrate.store(bitrate);
  // Asleep for the old rate, the node would not be woken for the new one.
  if (impl_->waiter && impl_->waiter->sleepingFor.load() != 0) impl_->wakeSelf();
}
uint32_t BusNode::bitrate() const { return impl_->bitrate.load(); }

bool BusNode::send(const BusFrame& frame) {
  if (frame.len > 8) return false;
  if (frame.id > (frame.extended ? 0x1FFFFFFFu : 0x7FFu)) return false;

  BusFrame stamped = frame;
  stamped.timestampNs = uint64_t(platform::queryPerformanceCounter());
  uint64_t words[4];
  pack(stamped, impl_->nodeId, impl_->bitrate.load(), words);

  BusHeader& h = impl_->bus.header;
  const uint64_t seq = h.head.fetch_add(1);
  BusSlot& slot = impl_->bus.slots[seq & kSlotMask];
  const uint64_t writing = 2 * seq + 1;
  const uint64_t mine = claimOf(seq);
  const auto since = std::chrono::steady_clock::now();
  for (;;) {
    uint64_t holder = slot.claim.load(std::memory_order_acquire);
    // A writer that died inside its frame left its claim: taken back, and what it wrote is
    // overwritten before anything is committed, so no reader sees it.
    const bool orphaned = holder != 0 && !claimantAlive(holder);
    if ((holder == 0 || orphaned) &&
        slot.claim.compare_exchange_strong(holder, mine, std::memory_order_acq_rel)) {
      const uint64_t cur = slot.stamp.load(std::memory_order_acquire);
      if (cur > writing) {  // lapped by a newer frame: every reader counts this one lost
        slot.claim.store(orphaned ? holder : 0, std::memory_order_release);  // an orphan stays one
        return true;
      }
      if (!(cur & 1) || orphaned) break;
      // Marked by a writer that names no claim (an older version of this bus): left to it.
      slot.claim.store(0, std::memory_order_release);
    }
    // A live writer one lap behind is still filling the slot; it is about to finish. If it does
    // not, it may only be stopped: taking the slot over would let it write its words and its
    // older stamp over ours later. So this frame is dropped, and readers count it lost when they
    // skip the slot that never commits their sequence.
    if (std::chrono::steady_clock::now() - since >= kDeadWriter) return true;
    sched_yield();
  }
  slot.stamp.store(writing, std::memory_order_relaxed);
  // Readers that see our words must also see the mark, or they could take a half-written slot
  // for the frame committed before it.
  std::atomic_thread_fence(std::memory_order_release);
  for (int i = 0; i < 4; ++i) slot.word[i].store(words[i], std::memory_order_relaxed);
  slot.stamp.store(writing + 1, std::memory_order_release);
  slot.claim.store(0, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  impl_->wakeTakers(static_cast<uint32_t>(words[2]));
  return true;
}

bool BusNode::receive(BusFrame& out, int timeoutMs) {
  Impl& n = *impl_;
  BusHeader& h = n.bus.header;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point waitBegan{}, pollUntil{};  // of the wait for place `position`
  uint32_t skipped = 0;
  const auto expired = [&](std::chrono::steady_clock::time_point now) {
    return timeoutMs >= 0 && now - start >= std::chrono::milliseconds(timeoutMs);
  };

  for (;;) {
    // A take that never waits leaves the interrupt to the thread it is meant for.
    if (timeoutMs != 0 && n.interrupted.exchange(false)) return false;

    const uint64_t r = n.position.load(std::memory_order_relaxed);
    BusSlot& slot = n.bus.slots[r & kSlotMask];
    const uint64_t committed = 2 * r + 2;
    const uint64_t st = slot.stamp.load(std::memory_order_acquire);
    if (st == committed) {
      if (waitBegan != std::chrono::steady_clock::time_point{}) {
        n.pollEstimate.record(std::chrono::steady_clock::now() - waitBegan, kPollWindow);
        waitBegan = {};
      }
      uint64_t words[4];
      for (int i = 0; i < 4; ++i) words[i] = slot.word[i].load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (slot.stamp.load(std::memory_order_relaxed) != committed) {
        n.skipOverrun(r);
        continue;
      }
      n.position.store(r + 1, std::memory_order_relaxed);
      uint32_t sender = 0;
      BusFrame f;
      unpack(words, f, sender);
      if (sender == n.nodeId || f.bitrate != n.bitrate.load(std::memory_order_relaxed)) {
        // Endless traffic that is not ours must not hold a caller past its time limit.
        if ((++skipped & 1023) == 0 && expired(std::chrono::steady_clock::now())) return false;
        continue;
      }
      out = f;
      return true;
    }
    if (st > committed) {
      n.skipOverrun(r);
      continue;
    }

    // Not written yet. When the sequence was handed out already, its writer is at work.
    const bool writing = h.head.load() > r;
    if (timeoutMs == 0 && !writing) return false;  // nothing sent: no clock to read
    const auto now = std::chrono::steady_clock::now();
    if (writing) {
      if (n.stuckAt != r) {
        n.stuckAt = r;
        n.stuckSince = now;
      } else if (now - n.stuckSince > kDeadWriter) {
        n.lost.fetch_add(1);
        n.position.store(r + 1, std::memory_order_relaxed);
        continue;
      }
    }
    if (timeoutMs == 0) return false;  // nothing there, and no wait asked for
    if (waitBegan == std::chrono::steady_clock::time_point{}) {
      waitBegan = now;
      pollUntil = now + n.pollEstimate.next(kPollWindow);
    }
    if (now < pollUntil) {
      platform::cpuRelax();
      continue;
    }

    // While a writer is at work on this place, a bound, so that a dead one is noticed; with
    // nothing sent, none.
    int waitMs = h.head.load() > r ? 100 : -1;
    if (timeoutMs >= 0) {
      if (expired(now)) return false;
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
      const int left = std::max<int>(1, static_cast<int>(timeoutMs - elapsed));
      waitMs = waitMs < 0 ? left : std::min(waitMs, left);
    }
    n.sleep(slot, committed, waitMs);
  }
}

bool BusNode::waitForFrame(int timeoutMs) {
  Impl& n = *impl_;
  if (n.interrupted.exchange(false)) return false;
  const uint64_t r = n.position.load(std::memory_order_acquire);
  const BusSlot& slot = n.bus.slots[r & kSlotMask];
  const uint64_t committed = 2 * r + 2;
  if (slot.stamp.load(std::memory_order_acquire) >= committed) return true;
  // While a writer is at work on this place, a bound, so that the takes pass over a dead one.
  int waitMs = timeoutMs;
  if (n.bus.header.head.load() > r) waitMs = waitMs < 0 ? 100 : std::min(waitMs, 100);
  n.sleep(slot, committed, waitMs);
  return slot.stamp.load(std::memory_order_acquire) >= committed;
}

void BusNode::interrupt() {
  impl_->interrupted.store(true);
  impl_->wakeSelf();
}

uint64_t BusNode::takeLost() { return impl_->lost.exchange(0); }

uint64_t BusNode::nextPlace() const { return impl_->bus.header.head.load(); }

void BusNode::skipTo(uint64_t place) {
  if (place > impl_->position.load(std::memory_order_relaxed)) impl_->position.store(place, std::memory_order_relaxed);
}

}  // namespace sim
