// A page of memory that a device client and the server share, one per connection. Each side counts
// there the messages it has sent, so that the other side can watch memory, without a system call,
// while it expects one within microseconds. The socket still carries every message: the counts
// are hints, and a peer that writes nonsense into them only costs the other a wasted look.
#pragma once
#include <atomic>
#include <cstdint>

#include "platform/shared_mapping.h"
#include "platform/unique_fd.h"

namespace platform {

// Polling pays only while the other side runs on another processor: a side that polls on the
// processor the other side needs keeps it from running. So each side also says where it ran last.
struct ConnectionPage {
  // Written by the client: requests sent, counted after each one has gone out; whether it polls
  // for the reply (else it sleeps in the receive) and the processor it sent from.
  alignas(64) std::atomic<uint32_t> requestsSent;
  std::atomic<uint32_t> clientPolls;
  std::atomic<int32_t> clientCpu;
  // Written by the server: replies sent, counted once a reply has begun to go out; non-zero while
  // it is awake and looks at this connection, zero while it sleeps; the processor it ran on last.
  alignas(64) std::atomic<uint32_t> repliesSent;
  std::atomic<uint32_t> serverAwake;
  std::atomic<int32_t> serverCpu;
};

// The processor the caller runs on, -1 when unknown; without a system call.
int currentCpu();
static_assert(std::atomic<uint32_t>::is_always_lock_free);

constexpr std::size_t kConnectionPageBytes = 4096;
static_assert(sizeof(ConnectionPage) <= kConnectionPageBytes);

// Server: a zeroed page in memory of its own, sealed against resizing so that the client cannot
// pull it away under the server, mapped, and the descriptor to pass to the client. Empty on failure.
SharedMapping createConnectionPage(UniqueFd* fd);

// Client: maps the page the server passed; empty when it is not a sealed page of the right size.
SharedMapping mapConnectionPage(int fd);

inline ConnectionPage* pageOf(const SharedMapping& m) { return static_cast<ConnectionPage*>(m.get()); }

}  // namespace platform
