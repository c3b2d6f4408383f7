// Device endpoints flooded by clients that never finish what they begin or never stop sending, in
// server processes of their own: a server neither spins nor stays blocked, holds only what came,
// keeps room for new clients and its spare descriptor, and serves the others meanwhile.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/device_interface.h"
#include "platform/unix_socket.h"
#include "platform/tests/support/connection_flood.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/process_status.h"
#include "platform/tests/support/raw_device_client.h"
#include "platform/tests/support/runtime_dir.h"

namespace platform {
namespace {

using testsupport::Child;
using testsupport::eventually;
using testsupport::FloodProcess;
using testsupport::Pipe;
using testsupport::RawDeviceClient;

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

// `served` `times` times in a process of its own, which a client that waits for ever cannot
// outlive (30 s).
bool servedInAnotherProcess(const std::string& path, int times = 1) {
  return testsupport::waitChild(testsupport::forkChild(
             [&] {
               for (int i = 0; i < times; ++i)
                 if (!served(path)) return 1;
               return 0;
             },
             30)) == 0;
}

// Echo devices of instances 0 .. count - 1 in a process of their own, its descriptors limited to
// `fdLimit` when that is not 0; their endpoints once they serve.
class ServerProcess {
 public:
  ServerProcess(unsigned count, rlim_t fdLimit)
      : child_([this, count, fdLimit] {
          if (fdLimit) {
            rlimit limit{};
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = fdLimit;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
          }
          std::vector<std::unique_ptr<DeviceServer>> devices;
          for (unsigned i = 0; i < count; ++i) {
            DeviceServerCallbacks cb;
            cb.onRequest = [](std::unique_ptr<PendingRequest> r) { r->complete(STATUS_SUCCESS, r->input()); };
            devices.push_back(std::make_unique<DeviceServer>(kInterface, kInterface, i, std::move(cb)));
          }
          ready_.post();
          pause();
          return 0;
        }) {
    if (ready_.await())
      for (const auto& entry : listDeviceInterfaces(kInterface)) paths_.push_back(entry.path);
  }

  pid_t pid() const { return child_.pid(); }
  const std::vector<std::string>& paths() const { return paths_; }
  long residentKiB() const { return testsupport::statusKiB(pid(), "VmRSS"); }

 private:
  Pipe ready_;
  Child child_;
  std::vector<std::string> paths_;
};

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

// Clients that announce big requests and send a little of each: the server holds what came, not
// what was announced, and drops each client whose request is not whole within its time limit.
TEST(DeviceFlood, HalfWrittenRequestsHoldOnlyWhatCameAndAreDropped) {
  testsupport::RuntimeDir dir;
  ServerProcess server(1, 0);
  ASSERT_EQ(server.paths().size(), 1u);
  constexpr size_t kClients = 200;
  constexpr uint32_t kAnnounced = kMaxRequestBytes;
  const long before = server.residentKiB();
  FloodProcess flood(server.paths()[0], testsupport::halfWrittenRequest(kAnnounced, 100), kClients, false);
  long peak = before;
  EXPECT_TRUE(eventually(
      [&] {
        peak = std::max(peak, server.residentKiB());
        return flood.counters().closed.load() == kClients;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(5)))
      << flood.counters().closed.load() << " of " << kClients << " dropped";
  // 200 MiB announced; what came is 20 kB, and a client costs the server a few kB besides.
  EXPECT_LT(peak - before, 32 * 1024) << "KiB more than before";
  EXPECT_TRUE(served(server.paths()[0]));
}

// A flood of half-written requests, made again as fast as the server drops them, from more
// clients than the server has descriptors: a new client still gets in and is served.
TEST(DeviceFlood, HalfWrittenRequestsLeaveRoomForNewClients) {
  testsupport::RuntimeDir dir;
  ServerProcess server(1, 64);
  ASSERT_EQ(server.paths().size(), 1u);
  const std::string path = server.paths()[0];
  FloodProcess flood(path, testsupport::halfWrittenRequest(kMaxRequestBytes, 100), 300, true);
  ASSERT_TRUE(eventually([&] { return flood.counters().made.load() >= 300; }, std::chrono::seconds(20)));
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(servedInAnotherProcess(path)) << i;
  EXPECT_EQ(flood.counters().failed.load(), 0);
}

// Servers of one process share its descriptors: one that gives up its spare descriptor to refuse
// a client may see another server take the slot. After a flood that used up the descriptors,
// every server has its spare again.
TEST(DeviceFlood, EveryServerHasItsSpareDescriptorAgainAfterAFlood) {
  testsupport::RuntimeDir dir;
  constexpr unsigned kServers = 4;
  ServerProcess server(kServers, 96);
  ASSERT_EQ(server.paths().size(), kServers);
  const int spares = testsupport::descriptorsTo(server.pid(), "/dev/null");
  ASSERT_GE(spares, int(kServers));
  {
    // Clients that said hello hold their descriptors for good: the table stays full.
    std::vector<std::unique_ptr<FloodProcess>> floods;
    for (const auto& path : server.paths())
      floods.push_back(std::make_unique<FloodProcess>(path, testsupport::deviceHello(), 200, true));
    // 800 connections against 96 descriptors: once every flood holds its 200 (accepted or
    // waiting in a listener's queue), the table was full and the servers shed their spares to
    // refuse. Which server loses a slot to which is up to the scheduler.
    EXPECT_TRUE(eventually([&] {
      uint64_t refused = 0;
      for (const auto& f : floods) {
        if (f->counters().full.load() == 0) return false;
        refused += f->counters().closed.load();
      }
      return refused > 0;
    }, std::chrono::seconds(30)));
  }
  EXPECT_TRUE(eventually([&] { return testsupport::descriptorsTo(server.pid(), "/dev/null") == spares; },
                         std::chrono::seconds(10), std::chrono::milliseconds(20)))
      << testsupport::descriptorsTo(server.pid(), "/dev/null") << " of " << spares;
  for (const auto& path : server.paths()) EXPECT_TRUE(served(path));
}

// One echo device in a process of its own, and a client of it that speaks the wire itself.
class RawClientFlood : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(server.paths().size(), 1u);
    raw.emplace(path());
    ASSERT_TRUE(raw->channel);
  }
  const std::string& path() const { return server.paths()[0]; }

  testsupport::RuntimeDir dir;
  ServerProcess server{1, 0};
  std::optional<RawDeviceClient> raw;
};

// A client half-way through a request on its socket that puts another into its ring: the server
// cannot take that one before the first is whole, and sleeps until then, or until the client's
// time is up and it is dropped.
TEST_F(RawClientFlood, AClientHalfWayThroughASocketRequestWithOneInItsRingIsNotSpunFor) {
  const uint8_t in[4] = {1, 2, 3, 4};
  uint8_t out[4] = {};
  ASSERT_TRUE(raw->ringRequest(7, in, sizeof out));
  ASSERT_EQ(raw->ringReply(out), 4);  // its ring is one the server watches now
  const std::vector<uint8_t> part(10, 0x55);
  ASSERT_TRUE(raw->send({wire::kRequestMagic, 7, 100, 4}, part));
  ASSERT_TRUE(eventually([&] { return raw->allRead(); }));
  ASSERT_TRUE(raw->ringRequest(7, in, sizeof out));

  const auto before = cpuTime(server.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto used = cpuTime(server.pid()) - before;
  // A thread that comes back to the client without sleeping takes a whole second of a core here.
  EXPECT_LT(used, std::chrono::milliseconds(250));
  EXPECT_TRUE(raw->dropped());
  EXPECT_TRUE(served(path()));
}

// Kicks need no reply, so a client can send them without end, far more than the server reads: its
// other clients still open their handles and are served, and the kicker, which breaks no rule of
// the wire, stays connected.
TEST_F(RawClientFlood, AFloodOfKicksOnOneConnectionLeavesTheOtherClientsServed) {
  RawDeviceClient& kicker = *raw;
  // A deep socket, kept full by writers of their own: the server never finds it empty.
  const int deep = 4 << 20;
  if (::setsockopt(kicker.fd.get(), SOL_SOCKET, SO_SNDBUFFORCE, &deep, sizeof deep) != 0)
    ::setsockopt(kicker.fd.get(), SOL_SOCKET, SO_SNDBUF, &deep, sizeof deep);
  std::vector<std::unique_ptr<Child>> writers;
  for (int i = 0; i < 2; ++i)
    writers.push_back(std::make_unique<Child>([&] { return kicker.kickWithoutEnd() ? 0 : 1; }, 60));
  ASSERT_TRUE(eventually([&] { return !kicker.allRead(); }));

  EXPECT_TRUE(servedInAnotherProcess(path(), 200));
  for (const auto& w : writers) EXPECT_EQ(::waitpid(w->pid(), nullptr, WNOHANG), 0) << "the kicker was dropped";
}

}  // namespace
}  // namespace platform
