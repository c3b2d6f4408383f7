// A device server of the test's own, speaking the wire itself: it takes one client, answers its
// hello with a connection page, and lets the test see which way each request comes, what the
// client says on the page, and answer through the ring or the socket when it likes.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/connection_page.h"
#include "platform/device_wire.h"
#include "platform/request_channel.h"
#include "platform/shared_mapping.h"
#include "platform/unique_fd.h"

namespace testsupport {

class FakeDeviceServer {
 public:
  explicit FakeDeviceServer(const std::string& path);

  // Takes the client and answers its hello with a page whose request ring says the server
  // sleeps; false when none came within seconds.
  bool accept();
  // The next message on the socket.
  bool receive(platform::wire::RequestHeader* head, std::vector<uint8_t>* input);
  platform::ServerChannel& channel() { return *channel_; }
  platform::ConnectionHints& hints() { return *platform::hintsOf(page_); }
  bool sendReply(std::span<const uint8_t> output);
  bool kick();

 private:
  platform::UniqueFd listen_, fd_;
  platform::SharedMapping page_;
  std::optional<platform::ServerChannel> channel_;
};

}  // namespace testsupport
