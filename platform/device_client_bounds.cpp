// What a client of a device server may hold before it has proven itself by a whole hello or a
// whole request: its memory grows with the bytes that arrive, not with what it announces; what it
// began must be whole within kMessageLimit; and a new client takes the place of the oldest of such
// clients when too many of them are held or the descriptors run out. Clients that send whole
// messages, as the device client does, are never among them for long.
#include <sys/resource.h>

#include <algorithm>

#include "platform/device_server_impl.h"

namespace platform {

namespace {

// A client sends its hello right after connecting and each request whole: one that has not
// completed what it began within this only holds what it claims.
constexpr auto kMessageLimit = std::chrono::seconds(2);
// Input bytes a server holds for its clients' requests, in the making and in flight, at most.
constexpr size_t kMaxHeldInput = size_t(16) << 20;
// The clients in the middle of a hello or a request a server holds at most: an eighth of the
// process's descriptors, within these bounds; the rest are left for whole clients and the driver.
constexpr size_t kMinUnfinished = 16;
constexpr size_t kMaxUnfinished = 4096;

}  // namespace

size_t DeviceServer::Impl::unfinishedBound() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    return std::clamp<size_t>(size_t(limit.rlim_cur) / 8, kMinUnfinished, kMaxUnfinished);
  return kMaxUnfinished;
}

// The servers of a process share its descriptors: a slot this one freed to refuse a client may
// have gone to another, and the spare is made again once there is room.
void DeviceServer::Impl::keepSpare() {
  if (!spare.held()) spare.refill();
}

// The client has begun its hello or a request, which must be whole by the deadline. Past the
// bound of unfinished clients, the oldest one gives way.
void DeviceServer::Impl::beginUnfinished(const std::shared_ptr<Connection>& c) {
  if (c->unfinished) return;
  c->unfinished = true;
  ++c->unfinishedSerial;
  ++unfinishedCount;
  unfinished.push_back({Clock::now() + kMessageLimit, c->id, c->unfinishedSerial});
  if (unfinishedCount > maxUnfinished) dropOldestUnfinished(c.get());
}

void DeviceServer::Impl::endUnfinished(Connection& c) {
  if (!c.unfinished) return;
  c.unfinished = false;
  --unfinishedCount;
}

// After what came was read: a message begun and not whole is timed, a client with nothing begun
// is not.
void DeviceServer::Impl::settle(const std::shared_ptr<Connection>& c) {
  const bool begun = c->phase != serving::Phase::Header || c->rxStart < c->rxEnd;
  if (!begun) return endUnfinished(*c);
  {
    std::lock_guard lock(c->mutex);
    if (c->dropped || c->closed) return;
  }
  beginUnfinished(c);
}

std::shared_ptr<Connection> DeviceServer::Impl::liveUnfinished(const Unfinished& entry) const {
  auto it = connections.find(entry.id);
  if (it == connections.end()) return nullptr;
  const auto& c = it->second;
  return c->unfinished && c->unfinishedSerial == entry.serial ? c : nullptr;
}

// Drops the client that has been in the middle of a message longest, other than `keep`; false
// when there is none.
bool DeviceServer::Impl::dropOldestUnfinished(const Connection* keep) {
  while (!unfinished.empty() && !liveUnfinished(unfinished.front())) unfinished.pop_front();
  for (const Unfinished& entry : unfinished) {
    auto c = liveUnfinished(entry);
    if (!c || c.get() == keep) continue;
    drop(c);
    return true;
  }
  return false;
}

// A client whose hello or request is not whole by its deadline is dropped.
void DeviceServer::Impl::dropLateClients() {
  const auto now = Clock::now();
  while (!unfinished.empty() && unfinished.front().due <= now) {
    auto c = liveUnfinished(unfinished.front());
    unfinished.pop_front();
    if (c) drop(c);
  }
}

// Counts `bytes` more of the client's input; when the server's bound would be passed, clients in
// the middle of a message give way first. False when there is no room: the client is dropped.
bool DeviceServer::Impl::holdInput(const std::shared_ptr<Connection>& c, size_t bytes) {
  while (queue->heldInput.load(std::memory_order_relaxed) + bytes > kMaxHeldInput)
    if (!dropOldestUnfinished(c.get())) {
      drop(c);
      return false;
    }
  queue->heldInput.fetch_add(bytes, std::memory_order_relaxed);
  return true;
}

void DeviceServer::Impl::releaseInput(Connection& c) {
  queue->heldInput.fetch_sub(c.input.size(), std::memory_order_relaxed);
  c.input = {};
}

}  // namespace platform
