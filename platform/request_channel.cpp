/*
 * Frames device requests and replies over two byte rings in one shared region: requests go from
 * client to server, and replies come back the other way. Each message is a fixed header followed
 * by its payload. The server takes a request and then replies to it. The client sends, then takes
 * the reply. Both sides check the magic and the lengths in every header and report a mismatch as a
 * broken channel.
 */
#include "platform/request_channel.h"

#include <cstring>

#include "platform/device_wire.h"

namespace platform {

namespace {

// Both processes exchange these headers as raw bytes, so their sizes must not change.
static_assert(sizeof(wire::RequestHeader) == 16 && sizeof(wire::ReplyHeader) == 12);

ChannelControl& controlAt(void* base) { return *static_cast<ChannelControl*>(base); }
uint8_t* dataAt(void* base, size_t offset) { return static_cast<uint8_t*>(base) + offset; }

std::span<const uint8_t> bytesOf(const void* p, size_t n) { return {static_cast<const uint8_t*>(p), n}; }

}  // namespace

ServerChannel::ServerChannel(void* base)
    : requests_(controlAt(base).requests, dataAt(base, kChannelRequestData), kChannelRingBytes),
      replies_(controlAt(base).replies, dataAt(base, kChannelReplyData), kChannelRingBytes) {}

ChannelTake ServerChannel::take(ChannelRequest& out) {
  wire::RequestHeader head{};
  uint8_t raw[sizeof head];
  std::vector<uint8_t> input;
  // The whole ring size is the largest request input accepted.
  switch (requests_.take(raw, input, kChannelRingBytes)) {
    case RingStatus::Ok: break;
    case RingStatus::Empty: return ChannelTake::None;
    default: return ChannelTake::Broken;
  }
  // Only the copy is looked at from here on.
  std::memcpy(&head, raw, sizeof head);
  // The header's input length must equal the payload actually received, and the output capacity is
  // capped before the server sizes anything by it.
  if (head.magic != wire::kRequestMagic || head.inputLength != input.size() ||
      head.outputCapacity > kChannelMaxOutput)
    return ChannelTake::Broken;
  out.code = head.code;
  out.outputCapacity = head.outputCapacity;
  out.input = std::move(input);
  return ChannelTake::Taken;
}

bool ServerChannel::reply(NTSTATUS status, std::span<const uint8_t> output) {
  // The reply header records the output size, so the client can compare it with the bytes it
  // receives.
  const wire::ReplyHeader head{wire::kReplyMagic, status, uint32_t(output.size())};
  return replies_.put(bytesOf(&head, sizeof head), output) == RingStatus::Ok;
}

ClientChannel::ClientChannel(void* base)
    : requests_(controlAt(base).requests, dataAt(base, kChannelRequestData), kChannelRingBytes),
      replies_(controlAt(base).replies, dataAt(base, kChannelReplyData), kChannelRingBytes) {}

RingStatus ClientChannel::send(uint32_t code, std::span<const uint8_t> input, uint32_t outputCapacity) {
  const wire::RequestHeader head{wire::kRequestMagic, code, uint32_t(input.size()), outputCapacity};
  return requests_.put(bytesOf(&head, sizeof head), input);
}

ChannelTake ClientChannel::takeReply(std::span<uint8_t> output, NTSTATUS* status, uint32_t* bytes) {
  wire::ReplyHeader head{};
  uint8_t raw[sizeof head];
  uint32_t got = 0;
  // The payload lands in the caller's output span, and got reports how many bytes came.
  switch (replies_.take(raw, output, &got)) {
    case RingStatus::Ok: break;
    case RingStatus::Empty: return ChannelTake::None;
    default: return ChannelTake::Broken;
  }
  std::memcpy(&head, raw, sizeof head);
  // A reply whose stated length differs from the bytes taken is treated as broken, and the
  // caller's status and byte count are left untouched.
  if (head.magic != wire::kReplyMagic || head.bytes != got) return ChannelTake::Broken;
  *status = head.status;
  *bytes = got;
  return ChannelTake::Taken;
}

}  // namespace platform
