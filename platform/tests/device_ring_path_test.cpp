// The shared-memory path of device connections, through real processes and sockets: what fits the
// rings goes through them and the rest through the socket, each side is woken through the socket
// only when it said it sleeps, and a client that writes nonsense into its rings loses only its own
// connection.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <random>
#include <optional>
#include <thread>

#include "platform/connection_page.h"
#include "platform/device_interface.h"
#include "platform/device_wire.h"
#include "platform/request_channel.h"
#include "platform/unix_socket.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/fake_device_server.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/raw_device_client.h"
#include "platform/tests/support/runtime_dir.h"

namespace platform {
namespace {

using testsupport::Child;
using testsupport::eventually;
using testsupport::RawDeviceClient;

constexpr Guid kInterface{0x6E1D2A47, 0x0C3B, 0x4F59, {0x92, 0x7A, 0x3D, 0x15, 0xB8, 0x64, 0x0E, 0xA2}};

// Output = input; served on a worker thread after a pause the request's first byte asks for (0, or
// that many times 100 us), as the driver's queue serves a request later at times.
class EchoDevice {
 public:
  EchoDevice() {
    worker_ = std::thread([this] { work(); });
    DeviceServerCallbacks cb;
    cb.onRequest = [this](std::unique_ptr<PendingRequest> r) {
      if (r->input().empty() || r->input()[0] == 0) {
        r->complete(STATUS_SUCCESS, r->input());  // at once, on the I/O thread
        return;
      }
      std::lock_guard lock(m_);
      queue_.push_back(std::move(r));
      cv_.notify_all();
    };
    cb.onClose = [this](FileHandleId) {
      std::lock_guard lock(m_);
      ++closes_;
      cv_.notify_all();
    };
    server_ = std::make_unique<DeviceServer>(kInterface, kInterface, 0, std::move(cb));
  }
  ~EchoDevice() {
    server_.reset();
    {
      std::lock_guard lock(m_);
      stop_ = true;
      cv_.notify_all();
    }
    worker_.join();
  }
  const std::string& path() const { return server_->path(); }
  bool waitCloses(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return closes_ >= n; });
  }

 private:
  void work() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      auto r = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::microseconds(100) * r->input()[0]);
      r->complete(STATUS_SUCCESS, r->input());
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::unique_ptr<PendingRequest>> queue_;
  int closes_ = 0;
  bool stop_ = false;
  std::thread worker_;
  std::unique_ptr<DeviceServer> server_;
};

using DeviceRingPathTest = testsupport::RuntimeDirTest;

bool echoes(DeviceHandle& h, std::vector<uint8_t> in) {
  std::vector<uint8_t> out(in.size() + 3, 0xEE);
  uint32_t n = 0;
  NTSTATUS st = 1;
  return h.control(1, in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()), &n, &st) &&
         st == STATUS_SUCCESS && n == in.size() && std::equal(in.begin(), in.end(), out.begin());
}

// Requests of every size a client sends, back to back and with pauses of every length, answered
// at once and later: each side sleeps and is woken in every order, and every reply is right.
TEST_F(DeviceRingPathTest, RequestsGoThroughWhicheverSideSleeps) {
  Child client([&](const std::string& path) {
    auto h = DeviceHandle::open(path);
    if (!h) return 1;
    std::mt19937 random(34);
    for (int i = 0; i < 600; ++i) {
      const size_t sizes[] = {1, 17, 300, kChannelMaxInput - 3, kChannelMaxInput + 10, 70000};
      std::vector<uint8_t> in(sizes[random() % 6]);
      for (size_t k = 0; k < in.size(); ++k) in[k] = uint8_t(random());
      const uint8_t later[] = {0, 0, 0, 1, 30};  // none, 100 us, 3 ms
      in[0] = later[random() % 5];
      if (!echoes(*h, in)) return 10 + i % 10;
      const int pause[] = {0, 0, 50, 2000};
      std::this_thread::sleep_for(std::chrono::microseconds(pause[random() % 4]));
    }
    return 0;
  });
  EchoDevice dev;  // its threads after the fork
  ASSERT_TRUE(client.start(dev.path()));
  EXPECT_EQ(client.wait(), 0);
}

// Nonsense in a client's rings: the server drops that client and goes on serving the others.
TEST_F(DeviceRingPathTest, AClientThatScribblesIntoItsRingsHarmsOnlyItself) {
  // Each puts a record of its own at the start of the request ring (or breaks an index).
  auto record = [](uint32_t magic, uint32_t inputLength, uint32_t capacity, size_t inputBytes) {
    wire::RequestHeader h{magic, 1, inputLength, capacity};
    std::vector<uint8_t> r(sizeof h + inputBytes, 0);
    std::memcpy(r.data(), &h, sizeof h);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> record;  // put as the ring's next record
    uint32_t head;                // else: the producer's index, as written
    uint32_t replyTail;           // and the reply ring's consumer index
  };
  const Case cases[] = {
      {"wrong magic", record(0xDEADBEEF, 4, 4, 4), 0, 0},
      {"input longer than it says", record(wire::kRequestMagic, 4, 4, 40), 0, 0},
      {"input shorter than it says", record(wire::kRequestMagic, 400, 4, 4), 0, 0},
      {"a reply too big for the ring", record(wire::kRequestMagic, 0, kChannelMaxOutput + 1, 0), 0, 0},
      {"a record longer than was put", {}, 3, 0},
      {"an index beyond the ring", {}, 0x7FFFFFF0, 0},
      {"its reply ring wrecked", record(wire::kRequestMagic, 4, 4, 4), 0, 0x12345},
  };
  // The clients are forked before the device starts its threads, and each is told its path.
  // The same client writing a whole request there is served through the ring.
  Child wellBehaved([&](const std::string& path) {
    RawDeviceClient raw(path);
    if (!raw.channel) return 1;
    const uint8_t in[4] = {0, 4, 5, 6};
    if (raw.channel->send(1, in, 4) != RingStatus::Ok || !raw.kick()) return 2;
    if (!eventually([&] { return raw.channel->replyPending(); })) return 3;
    uint8_t out[4] = {};
    NTSTATUS st = 1;
    uint32_t n = 0;
    if (raw.channel->takeReply(out, &st, &n) != ChannelTake::Taken || n != 4 || out[3] != 6) return 4;
    return 0;
  });
  std::vector<std::unique_ptr<Child>> scribblers;
  for (const Case& c : cases)
    scribblers.push_back(std::make_unique<Child>([&](const std::string& path) {
      RawDeviceClient raw(path);
      if (!raw.channel) return 1;
      if (!c.record.empty()) {
        const uint32_t n = uint32_t(c.record.size());
        std::memcpy(raw.requestData(), &n, 4);
        std::memcpy(raw.requestData() + 4, c.record.data(), n);
        raw.control().requests.head.store(4 + n);
      } else {
        std::memcpy(raw.requestData(), &c.head, 4);  // a length word that runs past the index
        raw.control().requests.head.store(c.head);
      }
      raw.control().replies.tail.store(c.replyTail);
      if (!raw.kick()) return 2;
      return raw.dropped() ? 0 : 3;
    }));

  EchoDevice dev;
  auto good = DeviceHandle::open(dev.path());
  ASSERT_NE(good, nullptr);
  ASSERT_TRUE(echoes(*good, {0, 1, 2}));
  ASSERT_TRUE(wellBehaved.start(dev.path()));
  ASSERT_EQ(wellBehaved.wait(), 0);
  int closes = 1;
  ASSERT_TRUE(dev.waitCloses(closes));
  for (size_t i = 0; i < scribblers.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(scribblers[i]->start(dev.path()));
    EXPECT_EQ(scribblers[i]->wait(), 0);
    EXPECT_TRUE(dev.waitCloses(++closes));
    EXPECT_TRUE(echoes(*good, {0, 9, 8, 7}));
  }
}

// What fits the rings goes through them, announced by a kick while the server sleeps; a request
// whose input or output does not fit goes through the socket. A reply that comes late finds the
// client asleep in its socket, and a kick wakes it.
TEST_F(DeviceRingPathTest, TheClientUsesTheRingsForWhatFitsAndTheSocketForTheRest) {
  const std::string path = (runtimeDir() / "fake.sock").string();
  testsupport::FakeDeviceServer server(path);
  struct Step {
    uint32_t input, capacity;
    bool ring;
  };
  const Step steps[] = {{16, 32, true},
                        {kChannelMaxInput, kChannelMaxOutput, true},
                        {kChannelMaxInput + 1, 32, false},
                        {16, kChannelMaxOutput + 1, false},
                        {0, 0, true}};
  Child client([&] {
    auto h = DeviceHandle::open(path);
    if (!h) return 1;
    for (const Step& s : steps) {
      std::vector<uint8_t> in(s.input, uint8_t(s.input)), out(s.capacity);
      uint32_t n = 0;
      if (!h->control(7, in.data(), s.input, out.data(), s.capacity, &n)) return 2;
      if (n != std::min<uint32_t>(s.capacity, 5) || (n && out[0] != 0xA5)) return 3;
    }
    return 0;
  });
  ASSERT_TRUE(server.accept());
  const std::vector<uint8_t> reply(5, 0xA5);
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.input) + "/" + std::to_string(s.capacity));
    wire::RequestHeader head{};
    std::vector<uint8_t> input;
    ASSERT_TRUE(server.receive(&head, &input));
    const std::span<const uint8_t> out(reply.data(), std::min<size_t>(reply.size(), s.capacity));
    if (s.ring) {
      ASSERT_EQ(head.magic, wire::kKickMagic) << "the server said it sleeps";
      ChannelRequest r;
      ASSERT_EQ(server.channel().take(r), ChannelTake::Taken);
      EXPECT_EQ(r.code, 7u);
      EXPECT_EQ(r.input.size(), s.input);
      EXPECT_EQ(r.outputCapacity, s.capacity);
      // Late: once the client has given up polling and sleeps in its socket, which on a busy
      // machine may take longer than any fixed pause.
      ASSERT_TRUE(eventually([&] { return server.channel().clientSleeps(); }));
      ASSERT_TRUE(server.channel().reply(STATUS_SUCCESS, out));
      ASSERT_TRUE(server.channel().clientSleeps());
      ASSERT_TRUE(server.kick());
    } else {
      ASSERT_EQ(head.magic, wire::kRequestMagic);
      EXPECT_EQ(head.code, 7u);
      EXPECT_EQ(input.size(), s.input);
      EXPECT_EQ(head.outputCapacity, s.capacity);
      EXPECT_FALSE(server.channel().pending());
      ASSERT_TRUE(server.kick());  // a stale kick before a reply through the socket is passed over
      ASSERT_TRUE(server.sendReply(out));
    }
  }
  EXPECT_EQ(client.wait(), 0);
}

// A real server answers a request of the ring through the ring, and kicks a client that said it
// sleeps; a client that polls is not kicked.
TEST_F(DeviceRingPathTest, TheServerKicksOnlyAClientThatSleeps) {
  EchoDevice dev;
  RawDeviceClient raw(dev.path());
  ASSERT_TRUE(raw.channel);
  for (bool sleeps : {true, false, true}) {
    SCOPED_TRACE(sleeps);
    if (sleeps)
      raw.channel->sleeping();
    else
      raw.channel->awake();
    const uint8_t in[3] = {0, 1, 2};
    ASSERT_EQ(raw.channel->send(1, in, 3), RingStatus::Ok);
    if (raw.channel->serverSleeps()) {
      ASSERT_TRUE(raw.kick());
    }
    ASSERT_TRUE(eventually([&] { return raw.channel->replyPending(); }));
    uint8_t out[3] = {};
    NTSTATUS st = 1;
    uint32_t n = 0;
    ASSERT_EQ(raw.channel->takeReply(out, &st, &n), ChannelTake::Taken);
    EXPECT_EQ(n, 3u);
    pollfd p{raw.fd.get(), POLLIN, 0};
    if (sleeps) {
      ASSERT_EQ(::poll(&p, 1, 10000), 1);
      wire::ReplyHeader kick{};
      ASSERT_TRUE(recvAll(raw.fd.get(), &kick, sizeof kick));
      EXPECT_EQ(kick.magic, wire::kKickMagic);
    } else {
      EXPECT_EQ(::poll(&p, 1, 0), 0) << "a kick for a client that polls";
    }
  }
}

}  // namespace
}  // namespace platform
