// The memory a device client and the server share, one page set per connection: the rings of the
// shared-memory request path (request_channel.h) and, ahead of them, a few hints on where each
// side runs, so that neither polls for the other while the other cannot run. The server makes it
// and passes it with the answer to the hello; the client may write anything there, and the server
// trusts nothing of it but what the channel checks.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/request_channel.h"
#include "platform/shared_mapping.h"
#include "platform/unique_fd.h"

namespace platform {

// Polling pays only while the other side runs on another processor: a side that polls on the
// processor the other side needs keeps it from running. So each side says where it ran last.
struct ConnectionHints {
  // Written by the client: whether it polls for the reply to its request in flight (else it
  // sleeps in the socket), and the processor it sent from.
  alignas(64) std::atomic<uint32_t> clientPolls;
  std::atomic<int32_t> clientCpu;
  // Written by the server: the processor it ran on last while awake.
  alignas(64) std::atomic<int32_t> serverCpu;
};

// The processor the caller runs on, -1 when unknown; without a system call.
int currentCpu();

constexpr std::size_t kConnectionChannelOffset = 256;
constexpr std::size_t kConnectionPageBytes = 3 * 4096;
static_assert(sizeof(ConnectionHints) <= kConnectionChannelOffset);
static_assert(kConnectionChannelOffset + kChannelBytes <= kConnectionPageBytes);

// Server: zeroed memory of its own, sealed against resizing so that the client cannot pull it away
// under the server, mapped, and the descriptor to pass to the client. Its request ring says the
// server sleeps until the server watches it. Empty on failure.
SharedMapping createConnectionPage(UniqueFd* fd);

// Client: maps the memory the server passed; empty when it is not sealed memory of the right size.
SharedMapping mapConnectionPage(int fd);

inline ConnectionHints* hintsOf(const SharedMapping& m) { return static_cast<ConnectionHints*>(m.get()); }
inline void* channelOf(const SharedMapping& m) {
  return m ? static_cast<uint8_t*>(m.get()) + kConnectionChannelOffset : nullptr;
}

}  // namespace platform
