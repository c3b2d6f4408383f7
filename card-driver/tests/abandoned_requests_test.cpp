// Clients that send a slow request and vanish: what they left queued is withdrawn at once, so the
// next client waits at most for the one request already running.
#include <gtest/gtest.h>

#include <chrono>

#include "card-driver/tests/card_fixture.h"
#include "card-driver/tests/driver_host.h"
#include "card_layout.h"
#include "tq500_ioctl.h"
#include "platform/device_wire.h"
#include "platform/unix_socket.h"
#include "simulation/card_control.h"

namespace drvtest {
namespace {

// Opens a handle and sends one request; the caller goes away without waiting for its reply by
// dropping the returned connection (empty when it could not be made).
platform::UniqueFd sendRequest(const std::string& path, uint32_t code, std::vector<uint8_t> input, uint32_t capacity) {
  platform::UniqueFd fd = platform::connectUnix(path);
  if (!fd) return {};
  platform::wire::OpenHello hello{platform::wire::kOpenMagic, platform::wire::kVersion};
  iovec h{&hello, sizeof hello};
  platform::wire::OpenReply opened{};
  if (!platform::sendAll(fd.get(), &h, 1) || !platform::recvAll(fd.get(), &opened, sizeof opened) ||
      opened.status != STATUS_SUCCESS)
    return {};
  platform::wire::RequestHeader request{platform::wire::kRequestMagic, code, uint32_t(input.size()), capacity};
  iovec parts[2] = {{&request, sizeof request}, {input.data(), input.size()}};
  if (!platform::sendAll(fd.get(), parts, 2)) return {};
  return fd;
}

TEST(AbandonedRequests, AreWithdrawnAndTheNextClientWaitsForOneCardWaitAtMost) {
  RuntimeDir dir;
  DriverHost host({"--bus", "abandon", "--card", "9030:0"}, 1);
  const std::string path = host.devices()[0].path;
  sim::CardControl control("card0");
  control.silentFor(100);

  // A hardware reset waits up to 3 s for a card that does not answer. The first client goes once
  // its reset has reached the card, the others at once.
  constexpr int kClients = 10;
  {
    platform::UniqueFd first = sendRequest(path, tq500::IOCTL_TQ500_HARDWARE_RESET, {1}, 1);
    ASSERT_TRUE(first);
    ASSERT_TRUE(eventually([&] { return !control.commandLog().empty(); }));
  }
  for (int i = 1; i < kClients; ++i)
    ASSERT_TRUE(sendRequest(path, tq500::IOCTL_TQ500_HARDWARE_RESET, {1}, 1)) << i;

  CardClient next(path);
  const auto start = std::chrono::steady_clock::now();
  Reply version = next.call(tq500::IOCTL_TQ500_GET_DRIVER_VERSION, {}, 2);
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(version.ok);
  // Only the reset already running reached the card; the nine behind it never ran.
  EXPECT_EQ(control.commandLog(), std::vector<uint8_t>{CARD_CMD_FIRMWARE_RESET});
  // Two card waits: one is the most it may take, the rest is margin for a slow machine.
  EXPECT_LT(waited, std::chrono::seconds(6));
}

}  // namespace
}  // namespace drvtest
