// A device client that speaks the wire itself, with the page the server passed at its hello: for
// tests and benchmarks that do what the device client never does (scribble into its rings, kick
// without end, mix the socket and the ring).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/connection_page.h"
#include "platform/device_wire.h"
#include "platform/request_channel.h"
#include "platform/unique_fd.h"

namespace testsupport {

struct RawDeviceClient {
  platform::UniqueFd fd;
  platform::SharedMapping page;
  std::optional<platform::ClientChannel> channel;  // set once the hello was answered with a page

  explicit RawDeviceClient(const std::string& path);

  platform::ChannelControl& control();
  uint8_t* requestData();

  // A header and what follows it, as they stand.
  bool send(const platform::wire::RequestHeader& header, std::span<const uint8_t> bytes = {});
  bool kick() { return send({platform::wire::kKickMagic, 0, 0, 0}); }
  // Kicks in batches as fast as the socket takes them, until it fails; then false.
  bool kickWithoutEnd();
  // Puts a request into the ring, with a kick when the server said it sleeps.
  bool ringRequest(uint32_t code, std::span<const uint8_t> input, uint32_t outputCapacity);
  // The reply in the ring, waited for at most 10 s: its byte count, or -1 when none came. Without
  // `status`, one that is not STATUS_SUCCESS counts as none.
  int ringReply(std::span<uint8_t> output, NTSTATUS* status = nullptr);
  // Whether the server has read everything sent so far.
  bool allRead() const;
  // True when the server closes the connection within 10 s.
  bool dropped();
};

}  // namespace testsupport
