// The shared-memory path of a device connection: control requests from the client to the server
// and their replies back, through a ring each way in memory the two share, in the formats of the
// socket (device_wire.h): a request header and its input, a reply header and its output. A side
// that finds its ring empty may sleep; it says so in the ring, and the other side then tells it
// through the socket. What does not fit a ring goes through the socket.
//
// The server trusts nothing the client writes there: a request is copied out once and checked
// (magic, lengths, the room its reply needs) before it is used, and nonsense from the client gives
// Broken, after which the server drops that client alone. The client checks the server's replies
// the same way, so that no reply is written beyond the caller's output buffer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/ntstatus.h"
#include "platform/shared_ring.h"

namespace platform {

// The rings' controls at the start of the channel's memory; their data follows.
struct ChannelControl {
  RingControl requests;  // client -> server
  RingControl replies;   // server -> client
};

constexpr uint32_t kChannelRingBytes = 4096;
constexpr size_t kChannelRequestData = 256;
constexpr size_t kChannelReplyData = kChannelRequestData + kChannelRingBytes;
constexpr size_t kChannelBytes = kChannelReplyData + kChannelRingBytes;
static_assert(sizeof(ChannelControl) <= kChannelRequestData);

// The largest input and output capacity of a request that goes through the rings.
constexpr uint32_t kChannelMaxInput = kChannelRingBytes - kRingLengthBytes - 16;
constexpr uint32_t kChannelMaxOutput = kChannelRingBytes - kRingLengthBytes - 12;

// A request as the server took it: its own copy.
struct ChannelRequest {
  uint32_t code = 0;
  uint32_t outputCapacity = 0;
  std::vector<uint8_t> input;
};

enum class ChannelTake {
  Taken,
  None,    // nothing waits
  Broken,  // the peer wrote nonsense; the connection is to be dropped
};

// The server's side of a channel in kChannelBytes of shared memory at `base`, which the client
// may write at any time.
class ServerChannel {
 public:
  explicit ServerChannel(void* base);

  // Whether the client has put something there not taken yet (a request, or nonsense).
  bool pending() const { return requests_.pending(); }
  ChannelTake take(ChannelRequest& out);
  // The reply to the request taken last, from any one thread at a time. False when the ring has
  // no room or its indices are nonsense: the client misbehaves.
  bool reply(NTSTATUS status, std::span<const uint8_t> output);
  // After reply(): whether the client sleeps and is to be told through the socket.
  bool clientSleeps() const { return replies_.consumerSleeps(); }

  // About to sleep (then look at pending() once more), or awake and looking at the ring.
  void sleeping() { requests_.sleeping(); }
  void awake() { requests_.awake(); }

 private:
  RingConsumer requests_;
  RingProducer replies_;
};

// The client's side of a channel; the server's replies are checked before they are used.
class ClientChannel {
 public:
  explicit ClientChannel(void* base);

  // Whether a request of that size, and its reply, go through the rings.
  static bool fits(uint32_t inputLength, uint32_t outputCapacity) {
    return inputLength <= kChannelMaxInput && outputCapacity <= kChannelMaxOutput;
  }
  // Puts the request into the ring: Ok, or Full or Corrupt when the server has not taken what was
  // there (it never has, for a client that waits for each reply).
  RingStatus send(uint32_t code, std::span<const uint8_t> input, uint32_t outputCapacity);
  // After send(): whether the server sleeps and is to be told through the socket.
  bool serverSleeps() const { return requests_.consumerSleeps(); }
  // Whether the server said last that it watches the ring (a hint).
  bool serverAwake() const { return requests_.consumerAwake(); }

  bool replyPending() const { return replies_.pending(); }
  // The reply: the output straight into `output` (the capacity of the request), never more.
  ChannelTake takeReply(std::span<uint8_t> output, NTSTATUS* status, uint32_t* bytes);

  void sleeping() { replies_.sleeping(); }
  void awake() { replies_.awake(); }

 private:
  RingProducer requests_;
  RingConsumer replies_;
};

}  // namespace platform
