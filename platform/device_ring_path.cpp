#include "platform/device_ring_path.h"

#include <sched.h>

#include <algorithm>

#include "platform/device_connection.h"

namespace platform::serving {

namespace {
// Polls between two looks at the clock.
constexpr unsigned kPollsPerClockRead = 16;
}  // namespace

void RingWatch::watch(const std::shared_ptr<Connection>& c) {
  if (!c->channel) return;
  auto it = std::find(watched_.begin(), watched_.end(), c);
  if (it == watched_.end()) {
    if (watched_.size() == kWatched) {
      watched_.back()->channel->sleeping();
      watched_.pop_back();
    }
    watched_.insert(watched_.begin(), c);
  } else {
    std::rotate(watched_.begin(), it, it + 1);
  }
  c->hints()->serverCpu.store(currentCpu(), std::memory_order_relaxed);
  c->channel->awake();
}

void RingWatch::unwatch(const std::shared_ptr<Connection>& c) {
  auto it = std::find(watched_.begin(), watched_.end(), c);
  if (it == watched_.end()) return;
  watched_.erase(it);
  c->channel->sleeping();
}

std::shared_ptr<Connection> RingWatch::ready() const {
  for (const auto& c : watched_)
    if (c->ringReady()) return c;
  return nullptr;
}

std::shared_ptr<Connection> RingWatch::poll(SpinBudget& spin, const std::atomic<bool>& alert, bool yield) const {
  if (watched_.empty()) return nullptr;
  // Where the processor is given away, other threads may keep it for milliseconds: the clock is
  // read at every look then.
  const unsigned clockEvery = yield ? 1 : kPollsPerClockRead;
  for (unsigned polls = 0;; ++polls) {
    if (auto c = ready()) return c;
    if (alert.load(std::memory_order_relaxed)) return nullptr;
    if (polls % clockEvery == 0 && !spin.mayPoll()) return nullptr;
    if (yield)
      ::sched_yield();
    else
      cpuRelax();
  }
}

bool RingWatch::clientsPoll(bool* here) const {
  const int cpu = currentCpu();
  bool any = false;
  *here = false;
  for (const auto& c : watched_) {
    const ConnectionHints* h = c->hints();
    if (!h->clientPolls.load(std::memory_order_relaxed)) continue;
    any = true;
    if (cpu >= 0 && h->clientCpu.load(std::memory_order_relaxed) == cpu) *here = true;
  }
  return any;
}

bool RingWatch::sleeping() {
  for (const auto& c : watched_) c->channel->sleeping();
  // Each ring's word is written before this look (the channel orders them): a client that put a
  // request without a kick is seen here.
  for (const auto& c : watched_)
    if (c->ringReady()) return true;
  return false;
}

void RingWatch::giveWayTo(const Connection& c) {
  const ConnectionHints* h = c.hints();
  if (!h || c.inFlight.load(std::memory_order_relaxed) || !h->clientPolls.load(std::memory_order_relaxed)) return;
  if (h->clientCpu.load(std::memory_order_relaxed) == currentCpu()) ::sched_yield();
}

void RingWatch::awake() {
  const int cpu = currentCpu();
  for (const auto& c : watched_) {
    c->hints()->serverCpu.store(cpu, std::memory_order_relaxed);
    c->channel->awake();
  }
}

}  // namespace platform::serving
