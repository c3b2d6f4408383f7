// Messages on a device connection, in host byte order (both ends run on this machine).
//
//   client -> server  OpenHello        once, right after connecting
//   server -> client  OpenReply        the open status; the server closes after a failing one.
//                                      A successful one carries the descriptor of the page the
//                                      two share (connection_page.h) when one could be made
//   client -> server  RequestHeader + inputLength bytes
//   server -> client  ReplyHeader + bytes output bytes (bytes <= the request's output capacity)
//   client -> server  RequestHeader with kKickMagic (other fields 0): look at the request ring
//   server -> client  ReplyHeader with kKickMagic (other fields 0): look at the reply ring
//
// A request that fits the rings of the shared page (request_channel.h) goes through them instead,
// and so does its reply; a kick wakes the side that said it sleeps. Either side may find kicks it
// no longer needs, between whole messages; one request is in flight at a time, whichever way.
// A connection that closes before its hello is a presence probe and reaches no callback.
#pragma once
#include <cstdint>

#include "platform/ntstatus.h"

namespace platform::wire {

constexpr uint32_t kOpenMagic = 0x4E505154;     // "TQPN"
constexpr uint32_t kRequestMagic = 0x51525154;  // "TQRQ"
constexpr uint32_t kReplyMagic = 0x50525154;    // "TQRP"
constexpr uint32_t kKickMagic = 0x4B515154;     // "TQQK"
constexpr uint32_t kVersion = 2;  // 2: the shared page carries the request rings

struct OpenHello {
  uint32_t magic;
  uint32_t version;
};

struct OpenReply {
  uint32_t magic;
  NTSTATUS status;
};

struct RequestHeader {
  uint32_t magic;
  uint32_t code;
  uint32_t inputLength;
  uint32_t outputCapacity;
};

struct ReplyHeader {
  uint32_t magic;
  NTSTATUS status;
  uint32_t bytes;
};

static_assert(sizeof(OpenHello) == 8 && sizeof(OpenReply) == 8);
static_assert(sizeof(RequestHeader) == 16 && sizeof(ReplyHeader) == 12);

}  // namespace platform::wire
