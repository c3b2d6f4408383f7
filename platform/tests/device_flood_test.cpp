// A device endpoint flooded by connections that never say hello, in a server process that runs
// out of descriptors: it neither spins nor stays blocked, and serves again.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/device_interface.h"
#include "platform/unix_socket.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/runtime_dir.h"

namespace platform {
namespace {

using testsupport::Child;
using testsupport::eventually;
using testsupport::Pipe;

constexpr Guid kInterface{0x5D0C3A11, 0x7E42, 0x4B19, {0xA2, 0x6F, 0x19, 0x3B, 0x84, 0xC0, 0x5E, 0x77}};

// User and system time the process has used so far.
std::chrono::milliseconds cpuTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // after the command name
  std::string field;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i == 14 || i == 15) ticks += std::stol(field);
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// One echo request through a fresh handle.
bool served(const std::string& path) {
  auto h = DeviceHandle::open(path);
  if (!h) return false;
  uint8_t in[4] = {1, 2, 3, 4}, out[4] = {};
  uint32_t n = 0;
  return h->control(7, in, sizeof in, out, sizeof out, &n) && n == 4 && out[3] == 4;
}

TEST(DeviceFlood, OutOfDescriptorsTheServerNeitherSpinsNorStaysBlocked) {
  testsupport::RuntimeDir dir;
  Pipe ready;
  Child server([&] {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 48;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    DeviceServerCallbacks cb;
    cb.onRequest = [](std::unique_ptr<PendingRequest> r) { r->complete(STATUS_SUCCESS, r->input()); };
    DeviceServer device(kInterface, kInterface, 0, std::move(cb));
    ready.post();
    pause();
    return 0;
  });
  ASSERT_TRUE(ready.await());
  const auto list = listDeviceInterfaces(kInterface);
  ASSERT_EQ(list.size(), 1u);
  const std::string path = list[0].path;

  // Far more silent connections than the server has descriptors.
  std::vector<UniqueFd> flood;
  for (int i = 0; i < 200; ++i) {
    flood.push_back(connectUnix(path));
    ASSERT_TRUE(flood.back()) << i;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto before = cpuTime(server.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto used = cpuTime(server.pid()) - before;
  // A spinning I/O thread takes a whole second of a core here; an idle one next to nothing.
  EXPECT_LT(used, std::chrono::milliseconds(250));

  // The silent ones are dropped after a few seconds, so a client gets through while they stay.
  EXPECT_TRUE(eventually([&] { return served(path); }, std::chrono::seconds(20), std::chrono::milliseconds(50)));
  flood.clear();
  EXPECT_TRUE(served(path));
}

}  // namespace
}  // namespace platform
