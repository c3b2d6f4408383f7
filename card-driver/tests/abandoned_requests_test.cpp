// Requests queued behind a slow one: what clients that vanish left queued is withdrawn at once, so
// the next client waits at most for the one request already running; and what waits holds no room
// for its output yet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "card-driver/tests/card_fixture.h"
#include "card-driver/tests/driver_host.h"
#include "card_layout.h"
#include "tq500_ioctl.h"
#include "platform/device_wire.h"
#include "platform/unix_socket.h"
#include "platform/tests/support/connection_flood.h"
#include "platform/tests/support/process_status.h"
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

// A hardware reset to a card that does not answer holds the card's queue for up to 3 s: sent, and
// seen at the card (empty when not).
platform::UniqueFd holdQueueWithReset(const std::string& path, sim::CardControl& control) {
  control.silentFor(100);
  platform::UniqueFd fd = sendRequest(path, tq500::IOCTL_TQ500_HARDWARE_RESET, {1}, 1);
  if (fd && !eventually([&] { return !control.commandLog().empty(); })) return {};
  return fd;
}

TEST(AbandonedRequests, AreWithdrawnAndTheNextClientWaitsForOneCardWaitAtMost) {
  RuntimeDir dir;
  DriverHost host({"--bus", "abandon", "--card", "9030:0"}, 1);
  const std::string path = host.devices()[0].path;
  sim::CardControl control("card0");

  // The first client goes once its reset has reached the card (its connection is a temporary), the
  // others at once.
  constexpr int kClients = 10;
  ASSERT_TRUE(holdQueueWithReset(path, control));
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

// 200 clients each send a whole request that asks for 1 MiB of output while a slow request holds
// the card's queue: waiting, they cost the driver host little; the room for an output is made when
// its request runs.
TEST(QueuedRequests, HoldNoRoomForTheirOutputUntilTheyRun) {
  RuntimeDir dir;
  DriverHost host({"--bus", "queued", "--card", "9030:0"}, 1);
  const std::string path = host.devices()[0].path;
  sim::CardControl control("card0");
  platform::UniqueFd slow = holdQueueWithReset(path, control);
  ASSERT_TRUE(slow);
  const long before = testsupport::statusKiB(host.pid(), "VmRSS");

  constexpr size_t kClients = 200;
  platform::wire::RequestHeader version{platform::wire::kRequestMagic, tq500::IOCTL_TQ500_GET_DRIVER_VERSION, 0,
                                        platform::kMaxRequestBytes};
  const std::string request =
      testsupport::deviceHello() + std::string(reinterpret_cast<const char*>(&version), sizeof version);
  testsupport::FloodProcess clients(path, request, kClients, false);
  ASSERT_TRUE(eventually([&] { return clients.counters().made.load() == kClients; }));
  long peak = before;
  for (int i = 0; i < 100; ++i) {  // while the reset (3 s without an answer) holds them
    peak = std::max(peak, testsupport::statusKiB(host.pid(), "VmRSS"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // 200 MiB asked for; a waiting request costs the host a few kB.
  EXPECT_LT(peak - before, 32 * 1024) << "KiB more than before";
}

}  // namespace
}  // namespace drvtest
