// How a device server's I/O threads spend their time: the standby sleeps while the leader serves,
// and the hints of the page a client shares with the server are only ever hints.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "platform/connection_page.h"
#include "platform/device_interface.h"
#include "platform/device_wire.h"
#include "platform/request_channel.h"
#include "platform/unix_socket.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/runtime_dir.h"

namespace platform {
namespace {

using testsupport::Child;
using testsupport::eventually;
using testsupport::Pipe;

constexpr Guid kInterface{0x2F6D1C07, 0x5A3E, 0x4C88, {0x8B, 0x41, 0x0E, 0x93, 0x7D, 0x52, 0xA6, 0x19}};

// The threads of this process, by id.
std::set<std::string> threadsOf(pid_t pid) {
  std::set<std::string> tids;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task"))
    tids.insert(e.path().filename());
  return tids;
}

constexpr int kNewThreads = 4;  // room for the server's two and those a sanitizer may start

// The body of a server process: every request is answered at once with its input. The ids of
// the threads started meanwhile go into `started` (in memory shared with the test).
int echoServer(Pipe& ready, pid_t* started = nullptr) {
  const std::set<std::string> before = threadsOf(getpid());
  DeviceServerCallbacks cb;
  cb.onRequest = [](std::unique_ptr<PendingRequest> r) { r->complete(STATUS_SUCCESS, r->input()); };
  DeviceServer device(kInterface, kInterface, 0, std::move(cb));
  int n = 0;
  for (const std::string& tid : threadsOf(getpid()))
    if (!before.count(tid) && started && n < kNewThreads) started[n++] = std::stoi(tid);
  ready.post();
  pause();
  return 0;
}

std::string endpoint() {
  const auto list = listDeviceInterfaces(kInterface);
  return list.empty() ? std::string() : list[0].path;
}

long voluntarySwitches(pid_t pid, pid_t tid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// The thread is blocked in an epoll wait.
bool inEpollWait(pid_t pid, pid_t tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  if (!(in >> number)) return false;
#ifdef SYS_epoll_wait
  if (number == SYS_epoll_wait) return true;
#endif
  return number == SYS_epoll_pwait;
}

using DeviceIoThreadsTest = testsupport::RuntimeDirTest;

// Requests far apart, each served at once: the standby thread never runs meanwhile.
TEST_F(DeviceIoThreadsTest, StandbySleepsWhileRequestsAreServedAtOnce) {
  Pipe ready;
  const size_t bytes = kNewThreads * sizeof(pid_t);
  void* shared = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* started = static_cast<pid_t*>(shared);
  std::fill(started, started + kNewThreads, 0);
  Child server([&] { return echoServer(ready, started); });
  ASSERT_TRUE(ready.await());
  auto h = DeviceHandle::open(endpoint());
  ASSERT_NE(h, nullptr);
  // The two I/O threads, both asleep in their epoll waits: what the open set going is over.
  std::vector<pid_t> io;
  ASSERT_TRUE(eventually([&] {
    io.clear();
    for (int i = 0; i < kNewThreads; ++i)
      if (started[i] > 0 && inEpollWait(server.pid(), started[i])) io.push_back(started[i]);
    return io.size() == 2;
  }));
  const long before[2] = {voluntarySwitches(server.pid(), io[0]), voluntarySwitches(server.pid(), io[1])};
  for (int i = 0; i < 20; ++i) {
    uint8_t in[4] = {1, 2, 3, uint8_t(i)}, out[4] = {};
    uint32_t n = 0;
    ASSERT_TRUE(h->control(1, in, sizeof in, out, sizeof out, &n));
    EXPECT_EQ(out[3], i);
    // Longer than a request may hold the leader, and than a time slice on a busy machine: a thread
    // that gives its processor away to a client on it (polling for a reply) may get it back only
    // after one, asleep or not.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const long ran[2] = {voluntarySwitches(server.pid(), io[0]) - before[0],
                       voluntarySwitches(server.pid(), io[1]) - before[1]};
  EXPECT_GE(std::max(ran[0], ran[1]), 20);  // the leader slept between the requests
  EXPECT_EQ(std::min(ran[0], ran[1]), 0);   // the standby did not wake
  munmap(shared, bytes);
}

// A client that writes nonsense into the hints of its page is still served right, through the
// socket and through the rings, and so are the others.
TEST_F(DeviceIoThreadsTest, NonsenseInAClientsHintsCostsNothingButALook) {
  Pipe ready;
  Child server([&] { return echoServer(ready); });
  ASSERT_TRUE(ready.await());
  const std::string path = endpoint();
  UniqueFd raw = connectUnix(path);
  ASSERT_TRUE(raw);
  wire::OpenHello hello{wire::kOpenMagic, wire::kVersion};
  iovec h{&hello, sizeof hello};
  wire::OpenReply opened{};
  UniqueFd pageFd;
  ASSERT_TRUE(sendAll(raw.get(), &h, 1));
  ASSERT_TRUE(recvAllWithFd(raw.get(), &opened, sizeof opened, &pageFd));
  ASSERT_EQ(opened.status, STATUS_SUCCESS);
  SharedMapping page = mapConnectionPage(pageFd.get());
  ASSERT_TRUE(page);
  auto good = DeviceHandle::open(path);
  ASSERT_NE(good, nullptr);

  ClientChannel channel(channelOf(page));
  for (uint32_t i = 0; i < 50; ++i) {
    // Says it polls on every processor and that the server runs everywhere.
    hintsOf(page)->clientPolls.store(i * 7919u + 13);
    hintsOf(page)->clientCpu.store(int32_t(i * 31 - 700));
    hintsOf(page)->serverCpu.store(int32_t(i * 17 - 400));
    uint8_t in[4];
    std::memcpy(in, &i, 4);
    wire::ReplyHeader reply{};
    uint8_t out[4] = {};
    if (i % 2) {
      wire::RequestHeader head{wire::kRequestMagic, 1, 4, 4};
      iovec parts[2] = {{&head, sizeof head}, {in, 4}};
      ASSERT_TRUE(sendAll(raw.get(), parts, 2));
      ASSERT_TRUE(recvAll(raw.get(), &reply, sizeof reply));
      ASSERT_EQ(reply.bytes, 4u);
      ASSERT_TRUE(recvAll(raw.get(), out, 4));
    } else {
      ASSERT_EQ(channel.send(1, in, 4), RingStatus::Ok);
      wire::RequestHeader kick{wire::kKickMagic, 0, 0, 0};
      iovec k{&kick, sizeof kick};
      ASSERT_TRUE(sendAll(raw.get(), &k, 1));  // whether the server sleeps or not
      ASSERT_TRUE(eventually([&] { return channel.replyPending(); }));
      NTSTATUS st = 1;
      uint32_t n = 0;
      ASSERT_EQ(channel.takeReply(out, &st, &n), ChannelTake::Taken);
      ASSERT_EQ(n, 4u);
    }
    EXPECT_EQ(std::memcmp(in, out, 4), 0);

    uint8_t echo[4] = {}, back[4] = {9, 9, 9, 9};
    std::memcpy(echo, &i, 4);
    uint32_t n = 0;
    ASSERT_TRUE(good->control(1, echo, 4, back, 4, &n));
    EXPECT_EQ(std::memcmp(echo, back, 4), 0);
  }
}

}  // namespace
}  // namespace platform
