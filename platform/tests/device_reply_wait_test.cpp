// How long a device client polls for its reply, through a real client process and a server of the
// test's own that answers each request when it likes: a client whose replies come late sleeps
// until told at once, and polls again once they come quickly.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/device_interface.h"
#include "platform/hand_off.h"
#include "platform/tests/support/affinity.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/fake_device_server.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/runtime_dir.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testsupport::eventually;

using DeviceReplyWaitTest = testsupport::RuntimeDirTest;

constexpr uint8_t kGoOn = 0, kStop = 1;

// A server that stays awake: the client puts its requests into the ring without a kick and polls
// for the reply as long as its estimate says, having said on the page whether it polls. Said
// before the request, a "no" stands until the next request; a "yes" until the client gives up
// polling, which it may have done by the time the server looks.
class AwakeServer {
 public:
  explicit AwakeServer(const std::string& path) : server_(path) {}
  bool accept() {
    if (!server_.accept()) return false;
    server_.channel().awake();
    return true;
  }
  // Takes the next request; *polls: whether the client said it polls for its reply.
  bool take(bool* polls) {
    if (!eventually([&] { return server_.channel().pending(); }, 10s, 0us)) return false;
    *polls = server_.hints().clientPolls.load() != 0;
    ChannelRequest r;
    return server_.channel().take(r) == ChannelTake::Taken;
  }
  // Answers once the client has given up polling, and a millisecond later: late, however slow the
  // machine.
  bool answerLate() {
    if (!eventually([&] { return server_.channel().clientSleeps(); })) return false;
    std::this_thread::sleep_for(1ms);
    return answer(kGoOn);
  }
  bool answer(uint8_t what) {
    const uint8_t out[1] = {what};
    if (!server_.channel().reply(STATUS_SUCCESS, out)) return false;
    return !server_.channel().clientSleeps() || server_.kick();
  }

 private:
  testsupport::FakeDeviceServer server_;
};

// The client and the server on two cores of their own, so that the server's quick replies come in
// microseconds. The client counts the machine's processors before it is pinned, as a process the
// scheduler keeps on one core does, so that its gate lets it poll.
TEST_F(DeviceReplyWaitTest, AClientWhoseRepliesComeLateSleepsAtOnceUntilTheyComeQuicklyAgain) {
  const std::vector<int> cores = testsupport::allowedCores();
  if (cores.size() < 2) GTEST_SKIP() << "with one processor nobody polls";
  const std::string path = (runtimeDir() / "fake.sock").string();
  AwakeServer server(path);
  constexpr int kLate = 16, kMostQuick = 4000;
  SpinGate::processors();  // the client, forked, counts what this process counted
  testsupport::ScopedAffinity serverCore({cores[0]});
  testsupport::Child client([&] {
    testsupport::ScopedAffinity clientCore({cores[1]});
    auto h = DeviceHandle::open(path);
    if (!h) return 1;
    for (int i = 0; i < kLate + kMostQuick; ++i) {
      uint8_t in = 0, out = 0xEE;
      uint32_t n = 0;
      if (!h->control(7, &in, 1, &out, 1, &n) || n != 1) return 2;
      if (out == kStop) return 0;
    }
    return 3;
  });
  ASSERT_TRUE(server.accept());

  std::vector<bool> polled;
  for (int i = 0; i < kLate; ++i) {
    bool polls = false;
    ASSERT_TRUE(server.take(&polls)) << i;
    polled.push_back(polls);
    ASSERT_TRUE(server.answerLate()) << i;
  }
  // A few late replies teach it; then it no longer polls (its next retry is many requests away).
  for (int i = 8; i < kLate; ++i) EXPECT_FALSE(polled[i]) << "request " << i << " of late replies";

  // Answered at once, the client's retries (one request in 32) find the replies quick, and it
  // polls again for nearly every one: most of the last twenty requests say so.
  constexpr int kLast = 20, kMostOfThem = 16;
  std::vector<bool> last(kLast, false);
  int saying = 0, quick = 0;
  for (; quick < kMostQuick - 1 && saying < kMostOfThem; ++quick) {
    bool polls = false;
    ASSERT_TRUE(server.take(&polls)) << quick;
    saying += int(polls) - int(last[quick % kLast]);
    last[quick % kLast] = polls;
    ASSERT_TRUE(server.answer(kGoOn));
  }
  bool polls = false;
  ASSERT_TRUE(server.take(&polls));
  ASSERT_TRUE(server.answer(kStop));
  EXPECT_EQ(saying, kMostOfThem) << "after " << quick << " quick replies";
  EXPECT_EQ(client.wait(), 0);
}

}  // namespace
}  // namespace platform
