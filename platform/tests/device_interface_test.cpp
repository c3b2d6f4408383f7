// Device endpoints across real processes and sockets.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>

#include "platform/device_interface.h"
#include "platform/device_wire.h"
#include "platform/runtime_dir.h"
#include "platform/unix_socket.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/runtime_dir.h"

namespace platform {
namespace {

using testsupport::Child;
using testsupport::Pipe;

// Waits (generously) until pred holds under the mutex.
bool waitFor(std::mutex& m, std::condition_variable& cv, const std::function<bool()>& pred) {
  // Returns false after ten seconds instead of hanging a failed test. The predicate is checked
  // with m_ held, so callers' lambdas may read the fields guarded by m_.
  std::unique_lock lock(m);
  return cv.wait_for(lock, std::chrono::seconds(10), pred);
}

constexpr Guid kInterface{0x7A98AE7D, 0x82C9, 0x4623, {0x96, 0x8E, 0xC1, 0xA3, 0x53, 0x73, 0x2E, 0xCC}};
// Two distinct setup classes, so the listing test can tell which class each endpoint reports.
constexpr Guid kClassA{0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55}};
constexpr Guid kClassB{0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}};

// Request codes of the test device.
enum : uint32_t {
  kEcho = 1,    // output = input (may exceed the capacity)
  kStatus = 2,  // completes with the NTSTATUS in the input and 4 bytes "abcd"
  kFill = 3,    // output = n bytes of a pattern, n in the input
  kHold = 4,    // kept by the test until it completes it
  kDrop = 5,    // dropped without completion
  kBlock = 6,   // served in the callback itself, as an idle driver queue does, once released
};

// Each byte depends on its index, so a byte that is shifted, repeated or foreign shows up. For
// example, pattern(1) = 10, and pattern(37) = 262, which truncates to 6.
uint8_t pattern(size_t i) { return uint8_t(i * 7 + 3); }

// A device that serves its requests on a worker thread, as the driver's queue does, and records
// opens and closes.
class TestDevice {
 public:
  // The worker starts before the server exists, so queued requests always have a consumer. Every
  // callback locks m_ and notifies cv_, which is what the wait helpers rely on.
  explicit TestDevice(unsigned instance = 0, const Guid& setupClass = kClassA) {
    worker_ = std::thread([this] { work(); });
    DeviceServerCallbacks cb;
    cb.onOpen = [this](FileHandleId id) {
      std::lock_guard lock(m_);
      opens_.push_back(id);
      cv_.notify_all();
      // The returned status decides whether the open succeeds. The refused-open test shows that a
      // refused open is still recorded here but never reaches onClose.
      return openStatus_;
    };
    cb.onRequest = [this](std::unique_ptr<PendingRequest> r) {
      std::unique_lock lock(m_);
      // kBlock parks the server thread that called onRequest until release(). blocking_ lets
      // waitBlocking observe this. The lock is dropped before completing, so completion never runs
      // under m_.
      if (r->code() == kBlock) {
        ++blocking_;
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_; });
        --blocking_;
        lock.unlock();
        r->complete(STATUS_SUCCESS, {});
        return;
      }
      // Every other code is handed to the worker, and the callback returns at once.
      queue_.push_back(std::move(r));
      cv_.notify_all();
    };
    cb.onClose = [this](FileHandleId id) {
      std::lock_guard lock(m_);
      closes_.push_back(id);
      cv_.notify_all();
    };
    server_ = std::make_unique<DeviceServer>(kInterface, setupClass, instance, std::move(cb));
  }
  // release() runs first so that any callback parked on kBlock can return. The server is destroyed
  // while the worker still runs, and the worker is stopped and joined last.
  ~TestDevice() {
    release();
    server_.reset();
    {
      std::lock_guard lock(m_);
      stop_ = true;
      cv_.notify_all();
    }
    worker_.join();
  }

  const std::string& path() const { return server_->path(); }
  void refuseOpens(NTSTATUS s) {
    std::lock_guard lock(m_);
    openStatus_ = s;
  }
  // The recorded lists only grow, so ">= n" means at least n events have happened so far.
  bool waitOpens(size_t n) { return waitFor(m_, cv_, [&] { return opens_.size() >= n; }); }
  bool waitCloses(size_t n) { return waitFor(m_, cv_, [&] { return closes_.size() >= n; }); }
  bool waitHeld(size_t n) { return waitFor(m_, cv_, [&] { return held_.size() >= n; }); }
  // Becomes true while at least one kBlock callback is waiting for release().
  bool waitBlocking() { return waitFor(m_, cv_, [&] { return blocking_ > 0; }); }
  void release() {
    std::lock_guard lock(m_);
    released_ = true;
    cv_.notify_all();
  }
  std::vector<FileHandleId> opens() {
    std::lock_guard lock(m_);
    return opens_;
  }
  std::vector<FileHandleId> closes() {
    std::lock_guard lock(m_);
    return closes_;
  }
  // Precondition: held_ is not empty. Callers wait with waitHeld first, because popping an empty
  // deque is undefined.
  std::unique_ptr<PendingRequest> takeHeld() {
    std::lock_guard lock(m_);
    auto r = std::move(held_.front());
    held_.pop_front();
    return r;
  }
  // Only the server goes. The worker and any held requests stay, so a held request can still be
  // completed afterwards.
  void destroyServer() { server_.reset(); }

 private:
  // stop_ is checked before the queue, so requests still queued at destruction are never served.
  // kHold requests are parked in held_ uncompleted. Every other request is served with m_
  // released, so callbacks and the accessors are not blocked during serve.
  void work() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      auto r = std::move(queue_.front());
      queue_.pop_front();
      if (r->code() == kHold) {
        held_.push_back(std::move(r));
        cv_.notify_all();
        continue;
      }
      lock.unlock();
      serve(std::move(r));
      lock.lock();
    }
  }

  // word is the first four input bytes in host order, or 0 when the input is shorter. For example,
  // kFill with word 100 produces 100 pattern bytes. kEcho returns the whole input even when it
  // exceeds the caller's capacity. kDrop lets the request be destroyed at the end of scope without
  // completion, which the tests expect to surface as STATUS_CANCELLED.
  static void serve(std::unique_ptr<PendingRequest> r) {
    auto in = r->input();
    uint32_t word = 0;
    if (in.size() >= 4) std::memcpy(&word, in.data(), 4);
    switch (r->code()) {
      case kEcho:
        r->complete(STATUS_SUCCESS, in);
        break;
      case kStatus:
        r->complete(NTSTATUS(word), std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("abcd"), 4));
        break;
      case kFill: {
        std::vector<uint8_t> out(word);
        for (size_t i = 0; i < out.size(); ++i) out[i] = pattern(i);
        r->complete(STATUS_SUCCESS, out);
        break;
      }
      case kDrop:
        break;
      default:
        r->complete(STATUS_INVALID_DEVICE_REQUEST, {});
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  // queue_ holds requests waiting for the worker. held_ holds kHold requests until the test takes
  // them.
  std::deque<std::unique_ptr<PendingRequest>> queue_, held_;
  std::vector<FileHandleId> opens_, closes_;
  NTSTATUS openStatus_ = STATUS_SUCCESS;
  bool stop_ = false;
  // Number of onRequest callbacks currently parked on kBlock.
  int blocking_ = 0;
  bool released_ = false;
  std::thread worker_;
  std::unique_ptr<DeviceServer> server_;
};

// Sends word as a 4-byte input into a 16-byte output and returns only the status. The boolean
// result of control is ignored. When control leaves st untouched, 0 comes back.
NTSTATUS call(DeviceHandle& h, uint32_t code, uint32_t word, uint32_t* bytes = nullptr) {
  uint8_t out[16];
  uint32_t n = 0;
  NTSTATUS st = 0;
  h.control(code, &word, 4, out, sizeof out, &n, &st);
  if (bytes) *bytes = n;
  return st;
}

using DeviceInterfaceTest = testsupport::RuntimeDirTest;

// Each child does 200 echoes of 32 bytes with its own seed, so the two streams differ. Exit codes
// 1, 2 and 3 tell whether the open, the transfer or the content failed.
TEST_F(DeviceInterfaceTest, ServesTwoClientProcessesAndSeesTheirOpensAndCloses) {
  auto client = [](uint8_t seed) {
    return [seed](const std::string& path) {
      auto h = DeviceHandle::open(path);
      if (!h) return 1;
      for (int i = 0; i < 200; ++i) {
        uint8_t in[32], out[32];
        for (size_t k = 0; k < sizeof in; ++k) in[k] = uint8_t(seed + i + k);
        uint32_t n = 0;
        NTSTATUS st = 1;
        if (!h->control(kEcho, in, sizeof in, out, sizeof out, &n, &st)) return 2;
        if (st != STATUS_SUCCESS || n != sizeof in || std::memcmp(in, out, n) != 0) return 3;
      }
      return 0;
    };
  };
  Child a(client(1)), b(client(100));
  TestDevice dev;  // its threads after the forks
  ASSERT_TRUE(a.start(dev.path()));
  ASSERT_TRUE(b.start(dev.path()));
  EXPECT_EQ(a.wait(), 0);
  EXPECT_EQ(b.wait(), 0);
  ASSERT_TRUE(dev.waitCloses(2));
  auto opens = dev.opens(), closes = dev.closes();
  ASSERT_EQ(opens.size(), 2u);
  // Each connection gets its own id. Both lists are sorted because the two closes may arrive in
  // either order.
  EXPECT_NE(opens[0], opens[1]);
  std::sort(opens.begin(), opens.end());
  std::sort(closes.begin(), closes.end());
  EXPECT_EQ(opens, closes);
}

TEST_F(DeviceInterfaceTest, KilledClientIsClosed) {
  Pipe ready;
  Child c([&](const std::string& path) {
    auto h = DeviceHandle::open(path);
    if (!h) return 1;
    ready.post();
    // Holds the handle open until the test kills the process.
    pause();
    return 0;
  });
  TestDevice dev;
  ASSERT_TRUE(c.start(dev.path()));
  ASSERT_TRUE(ready.await());
  ASSERT_TRUE(dev.waitOpens(1));
  EXPECT_TRUE(dev.closes().empty());
  kill(c.pid(), SIGKILL);
  // The expected value follows the shell convention of 128 plus the signal number.
  EXPECT_EQ(c.wait(), 128 + SIGKILL);
  ASSERT_TRUE(dev.waitCloses(1));
  EXPECT_EQ(dev.closes(), dev.opens());
}

TEST_F(DeviceInterfaceTest, CloseOfAClientWithARequestInFlightWaitsForItsCompletion) {
  Child c([&](const std::string& path) {
    auto h = DeviceHandle::open(path);
    if (!h) return 1;
    call(*h, kHold, 0);
    return 0;
  });
  TestDevice dev;
  ASSERT_TRUE(c.start(dev.path()));
  ASSERT_TRUE(dev.waitHeld(1));
  kill(c.pid(), SIGKILL);
  c.wait();
  auto held = dev.takeHeld();
  // Gives the server time to report a close too early. The close must wait until the held request
  // completes.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(dev.closes().empty());
  held->complete(STATUS_SUCCESS, {});  // its client is gone: harmless
  ASSERT_TRUE(dev.waitCloses(1));
}

TEST_F(DeviceInterfaceTest, RefusedOpenGivesNoHandleAndNoClose) {
  TestDevice dev;
  dev.refuseOpens(STATUS_ACCESS_DENIED);
  // After a refused open, opens_ has one entry and closes_ none. The successful open is therefore
  // opens()[1], and only that one is closed.
  EXPECT_EQ(DeviceHandle::open(dev.path()), nullptr);
  ASSERT_TRUE(dev.waitOpens(1));
  dev.refuseOpens(STATUS_SUCCESS);
  auto h = DeviceHandle::open(dev.path());
  ASSERT_NE(h, nullptr);
  h.reset();
  ASSERT_TRUE(dev.waitCloses(1));
  EXPECT_EQ(dev.closes(), std::vector<FileHandleId>{dev.opens()[1]});
}

TEST_F(DeviceInterfaceTest, OpenOfMissingEndpointFails) {
  EXPECT_EQ(DeviceHandle::open((runtimeDir() / "nothing.sock").string()), nullptr);
}

TEST_F(DeviceInterfaceTest, RequestRefusalsTravelAsStatusValues) {
  TestDevice dev;
  auto h = DeviceHandle::open(dev.path());
  ASSERT_NE(h, nullptr);
  // Each case gives a status, its numeric value, the expected result of control and the expected
  // byte count. The table shows success and the 0x00000102 value succeeding with 4 bytes, the
  // 0xC... values failing with 0 bytes, and the 0x80000005 value failing yet keeping its 4 bytes.
  struct Case {
    NTSTATUS status;
    uint32_t number;
    bool ok;
    uint32_t bytes;
  };
  const Case cases[] = {
      {STATUS_SUCCESS, 0x00000000, true, 4},
      {STATUS_TIMEOUT, 0x00000102, true, 4},
      {STATUS_DEVICE_NOT_CONNECTED, 0xC000009D, false, 0},
      {STATUS_BUFFER_TOO_SMALL, 0xC0000023, false, 0},
      {STATUS_INVALID_BUFFER_SIZE, 0xC0000206, false, 0},
      {STATUS_INVALID_DEVICE_REQUEST, 0xC0000010, false, 0},
      {STATUS_INVALID_PARAMETER, 0xC000000D, false, 0},
      {STATUS_UNSUCCESSFUL, 0xC0000001, false, 0},
      {NTSTATUS(0x80000005), 0x80000005, false, 4},  // a warning keeps its output
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    EXPECT_EQ(uint32_t(c.status), c.number);
    // n = 99 and st = 1 are sentinels, which show that control overwrites both.
    uint32_t in = uint32_t(c.status), n = 99;
    uint8_t out[8] = {};
    NTSTATUS st = 1;
    EXPECT_EQ(h->control(kStatus, &in, 4, out, sizeof out, &n, &st), c.ok);
    EXPECT_EQ(uint32_t(st), c.number);
    EXPECT_EQ(n, c.bytes);
  }
  // An unknown code; the handle stays usable afterwards.
  EXPECT_EQ(call(*h, 77, 0), STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(call(*h, kStatus, 0), STATUS_SUCCESS);
}

TEST_F(DeviceInterfaceTest, DroppedRequestIsCancelled) {
  TestDevice dev;
  auto h = DeviceHandle::open(dev.path());
  ASSERT_NE(h, nullptr);
  // The dropped request must end as cancelled, and the following call shows that the handle still
  // works.
  EXPECT_EQ(call(*h, kDrop, 0), STATUS_CANCELLED);
  EXPECT_EQ(call(*h, kStatus, 0), STATUS_SUCCESS);
}

TEST_F(DeviceInterfaceTest, OutputNeverExceedsTheCapacity) {
  TestDevice dev;
  auto h = DeviceHandle::open(dev.path());
  ASSERT_NE(h, nullptr);
  struct Case {
    uint32_t produced, capacity;
  };
  // Covers output larger than, equal to and empty within the capacity, output into zero capacity
  // with a null buffer, and the size limits.
  for (auto c : {Case{100, 10}, Case{10, 10}, Case{0, 10}, Case{5, 0}, Case{kMaxRequestBytes, kMaxRequestBytes},
                 Case{kMaxRequestBytes, 300000}}) {
    SCOPED_TRACE(std::to_string(c.produced) + "/" + std::to_string(c.capacity));
    // The 64 extra bytes of 0xEE detect writes past the capacity. For 100/10, n is 10, out[0..9]
    // hold the pattern, and out[10..73] stay 0xEE.
    std::vector<uint8_t> out(size_t(c.capacity) + 64, 0xEE);
    uint32_t n = 0;
    NTSTATUS st = 1;
    // A null output is passed only with capacity 0. The null-buffer test shows that a null buffer
    // with nonzero capacity is refused.
    EXPECT_TRUE(h->control(kFill, &c.produced, 4, c.capacity ? out.data() : nullptr, c.capacity, &n, &st));
    uint32_t expect = std::min(c.produced, c.capacity);
    ASSERT_EQ(n, expect);
    for (size_t i = 0; i < expect; ++i) ASSERT_EQ(out[i], pattern(i)) << i;
    for (size_t i = c.capacity; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
  }
}

TEST_F(DeviceInterfaceTest, LargestInputArrivesIntact) {
  TestDevice dev;
  auto h = DeviceHandle::open(dev.path());
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> in(kMaxRequestBytes), out(kMaxRequestBytes);
  for (size_t i = 0; i < in.size(); ++i) in[i] = pattern(i * 13);
  uint32_t n = 0;
  // No status pointer is passed, so the test relies on that argument being optional.
  ASSERT_TRUE(h->control(kEcho, in.data(), uint32_t(in.size()), out.data(), uint32_t(out.size()), &n));
  EXPECT_EQ(n, in.size());
  EXPECT_EQ(in, out);
}

TEST_F(DeviceInterfaceTest, OversizedOrNullBuffersAreRefusedLocally) {
  TestDevice dev;
  auto h = DeviceHandle::open(dev.path());
  ASSERT_NE(h, nullptr);
  uint8_t buf[4];
  uint32_t n = 7;
  NTSTATUS st = 0;
  // One byte over kMaxRequestBytes, for either the input or the capacity, is refused with
  // STATUS_INVALID_PARAMETER, and n is reset to 0. The final call shows that the connection
  // survives.
  EXPECT_FALSE(h->control(kEcho, buf, kMaxRequestBytes + 1, buf, 4, &n, &st));
  EXPECT_EQ(st, STATUS_INVALID_PARAMETER);
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(h->control(kEcho, buf, 4, buf, kMaxRequestBytes + 1, &n, &st));
  EXPECT_EQ(st, STATUS_INVALID_PARAMETER);
  EXPECT_FALSE(h->control(kEcho, nullptr, 4, buf, 4, &n, &st));
  EXPECT_FALSE(h->control(kEcho, buf, 4, nullptr, 4, &n, &st));
  EXPECT_EQ(call(*h, kStatus, 0), STATUS_SUCCESS);
}

TEST_F(DeviceInterfaceTest, DestroyedServerFailsPendingAndLaterRequestsAtOnce) {
  TestDevice dev;
  std::string path = dev.path();
  auto h = DeviceHandle::open(path);
  ASSERT_NE(h, nullptr);
  NTSTATUS pending = 0;
  // The waiter blocks in a held request. Destroying the server must release it with
  // STATUS_DEVICE_NOT_CONNECTED.
  std::thread waiter([&] { pending = call(*h, kHold, 0); });
  ASSERT_TRUE(dev.waitHeld(1));
  auto held = dev.takeHeld();
  dev.destroyServer();
  waiter.join();
  EXPECT_EQ(pending, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(dev.closes(), dev.opens());  // closed once, by the destruction
  held->complete(STATUS_SUCCESS, {});    // after its server is gone: harmless
  uint32_t n = 5;
  // The n = 5 sentinel must come back as 0. After this, the endpoint file must be gone and no
  // longer listed.
  EXPECT_EQ(call(*h, kStatus, 0, &n), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(DeviceHandle::open(path), nullptr);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(listDeviceInterfaces(kInterface).empty());
}

// A request served on the I/O thread that takes long leaves the endpoint working for the others.
TEST_F(DeviceInterfaceTest, OthersAreServedWhileARequestHoldsTheIoThread) {
  TestDevice dev;
  auto first = DeviceHandle::open(dev.path());
  ASSERT_NE(first, nullptr);
  NTSTATUS blocked = 0;
  // kBlock occupies the thread that ran onRequest. A second handle must still open, be served and
  // be closed meanwhile.
  std::thread waiter([&] { blocked = call(*first, kBlock, 0); });
  ASSERT_TRUE(dev.waitBlocking());
  auto second = DeviceHandle::open(dev.path());
  ASSERT_NE(second, nullptr);
  uint32_t n = 0;
  EXPECT_EQ(call(*second, kStatus, 0, &n), STATUS_SUCCESS);
  EXPECT_EQ(n, 4u);
  second.reset();
  EXPECT_TRUE(dev.waitCloses(1));
  dev.release();
  waiter.join();
  EXPECT_EQ(blocked, STATUS_SUCCESS);
  EXPECT_EQ(call(*first, kStatus, 0), STATUS_SUCCESS);  // and the first goes on
}

TEST_F(DeviceInterfaceTest, SecondServerForALiveInstanceIsRefused) {
  TestDevice dev(3);
  // Instance 3 is still served by dev, so this constructor throws, and the listing still shows one
  // endpoint.
  EXPECT_THROW(DeviceServer(kInterface, kClassA, 3, {}), std::runtime_error);
  EXPECT_EQ(listDeviceInterfaces(kInterface).size(), 1u);
}

// Raw writes of a misbehaving peer.
std::string bytesOf(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

std::string hello() {
  // The first bytes a well-formed client sends.
  wire::OpenHello h{wire::kOpenMagic, wire::kVersion};
  return bytesOf(&h, sizeof h);
}

// The arguments are in the order magic, in, cap, code, but the struct is filled in the order
// magic, code, in, cap.
std::string header(uint32_t magic, uint32_t in, uint32_t cap, uint32_t code = kEcho) {
  wire::RequestHeader r{magic, code, in, cap};
  return bytesOf(&r, sizeof r);
}

// True when the server closes the connection within a few seconds.
bool disconnected(int fd) {
  // Received data is discarded and reading continues. EOF or any error other than EAGAIN or EINTR
  // counts as disconnected. A timeout or an interrupted recv returns false.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[256];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    if (n < 0) return false;
  }
}

TEST_F(DeviceInterfaceTest, GarbledInputDisconnectsOnlyThatPeer) {
  TestDevice dev;
  auto good = DeviceHandle::open(dev.path());
  ASSERT_NE(good, nullptr);
  struct Case {
    const char* name;
    std::string bytes;
    // Whether the hello is accepted, which makes the server report an open and, later, a close.
    bool opens;
  };
  wire::OpenHello badVersion{wire::kOpenMagic, 9};
  // In the last case, the bytes after the magic, which are the code field, are overwritten with 4
  // in little-endian order. That turns the first request into kHold, so it is still in flight when
  // the second header arrives.
  const Case cases[] = {
      {"bad hello", "garbage!", false},
      {"wrong version", bytesOf(&badVersion, sizeof badVersion), false},
      {"bad magic", hello() + header(0xDEADBEEF, 0, 0), true},
      {"huge input", hello() + header(wire::kRequestMagic, kMaxRequestBytes + 1, 0), true},
      {"huge capacity", hello() + header(wire::kRequestMagic, 0, 0xFFFFFFFF), true},
      // A kick's fields are 0: one that says more is no kick.
      {"a kick with a code", hello() + header(wire::kKickMagic, 0, 0, kEcho), true},
      {"a kick that announces input", hello() + header(wire::kKickMagic, 4, 0, 0), true},
      {"a kick with room for output", hello() + header(wire::kKickMagic, 0, 16, 0), true},
      {"second request while one is in flight",
       hello() + header(wire::kRequestMagic, 0, 0).replace(4, 4, "\x04\0\0\0", 4) +
           header(wire::kRequestMagic, 0, 0),
       true},
  };
  // Starts at 1 for the good handle.
  size_t opened = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd = connectUnix(dev.path());
    ASSERT_TRUE(fd);
    ASSERT_EQ(send(fd.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
    EXPECT_TRUE(disconnected(fd.get()));
    if (c.opens) ++opened;
    // After each bad peer, the good handle is still served.
    EXPECT_EQ(call(*good, kStatus, 0), STATUS_SUCCESS);
  }
  // The held request of the last case completes; only then is that handle closed.
  ASSERT_TRUE(dev.waitHeld(1));
  dev.takeHeld()->complete(STATUS_SUCCESS, {});
  // Every opened bad peer is closed by now, and the good handle still is not.
  ASSERT_TRUE(dev.waitCloses(opened - 1));
  EXPECT_EQ(dev.opens().size(), opened);

  // Short messages followed by the peer's end: dropped, and the others are served.
  for (std::string part : {hello().substr(0, 3), hello() + header(wire::kRequestMagic, 0, 0).substr(0, 9),
                           hello() + header(wire::kRequestMagic, 100, 0) + "abc"}) {
    // fd closes at the end of each iteration. That close is the peer's end the server sees after a
    // truncated hello, a truncated header, or 3 of 100 announced input bytes.
    UniqueFd fd = connectUnix(dev.path());
    ASSERT_TRUE(fd);
    ASSERT_EQ(send(fd.get(), part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
  }
  EXPECT_EQ(call(*good, kStatus, 0), STATUS_SUCCESS);
  // Two more closes than the earlier opened - 1 gives opened + 1.
  ASSERT_TRUE(dev.waitCloses(opened + 1));  // the two that got past the hello
}

// A reply too big for the socket is written as the client reads; a request sent before the client
// has all of it must not have its reply put into the middle of the first one.
TEST_F(DeviceInterfaceTest, RequestBeforeTheWholeReplyWasReadDisconnects) {
  TestDevice dev;
  UniqueFd fd = connectUnix(dev.path());
  ASSERT_TRUE(fd);
  // A maximum-size fill, so the reply cannot fit in the socket buffers at once.
  const uint32_t size = kMaxRequestBytes;
  wire::RequestHeader fill{wire::kRequestMagic, kFill, 4, size};
  const std::string first = hello() + bytesOf(&fill, sizeof fill) + bytesOf(&size, 4);
  ASSERT_EQ(send(fd.get(), first.data(), first.size(), MSG_NOSIGNAL), ssize_t(first.size()));
  // Reads only the open reply and the reply header, leaving the payload partly unsent.
  uint8_t head[sizeof(wire::OpenReply) + sizeof(wire::ReplyHeader)];
  ASSERT_TRUE(recvAll(fd.get(), head, sizeof head));  // the reply has begun

  const std::string second = header(wire::kRequestMagic, 0, 0);
  ASSERT_EQ(send(fd.get(), second.data(), second.size(), MSG_NOSIGNAL), ssize_t(second.size()));
  timeval tv{10, 0};
  setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::vector<uint8_t> rest;
  uint8_t buf[65536];
  ssize_t n;
  while ((n = recv(fd.get(), buf, sizeof buf, 0)) > 0) rest.insert(rest.end(), buf, buf + n);
  EXPECT_EQ(n, 0) << "still connected";
  // Whatever arrived must be a prefix of the fill output, with no second reply header spliced in.
  ASSERT_LE(rest.size(), size_t{size});
  for (size_t i = 0; i < rest.size(); ++i) ASSERT_EQ(rest[i], pattern(i)) << i;  // nothing in between
}

TEST_F(DeviceInterfaceTest, ListsInInstanceOrderAndSkipsStaleEndpoints) {
  EXPECT_TRUE(listDeviceInterfaces(kInterface).empty());
  auto a = std::make_unique<TestDevice>(2, kClassB);
  auto b = std::make_unique<TestDevice>(10, kClassA);
  auto c = std::make_unique<TestDevice>(0, kClassA);
  // The directory holding the endpoints of this interface, taken from a's path.
  std::string dir = a->path().substr(0, a->path().rfind('/'));
  {
    // An endpoint left behind by a server that died, and files that are no endpoints.
    ino_t ino;
    // stale closes at the end of the block, which leaves a socket file and class file for instance
    // 5 that nobody listens on. junk and 07.sock are plain files, and the listing must skip all
    // three.
    UniqueFd stale = listenUnix(dir + "/5.sock", &ino);
    std::FILE* f = std::fopen((dir + "/5.class").c_str(), "w");
    std::fputs(toString(kClassA).c_str(), f);
    std::fclose(f);
    std::fclose(std::fopen((dir + "/junk").c_str(), "w"));
    std::fclose(std::fopen((dir + "/07.sock").c_str(), "w"));
  }
  auto list = listDeviceInterfaces(kInterface);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].instance, 0u);
  EXPECT_EQ(list[1].instance, 2u);
  EXPECT_EQ(list[2].instance, 10u);
  EXPECT_EQ(list[0].setupClass, kClassA);
  EXPECT_EQ(list[1].setupClass, kClassB);
  EXPECT_EQ(list[1].path, a->path());
  // Opening each listed endpoint records exactly one open per device.
  for (auto& e : list) EXPECT_NE(DeviceHandle::open(e.path), nullptr);

  // Listing opens no handle.
  EXPECT_TRUE(a->opens().size() == 1 && c->opens().size() == 1);

  // Removing instance 2 leaves 0 and 10 in order.
  a.reset();
  list = listDeviceInterfaces(kInterface);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].instance, 10u);

  // A new server takes over the stale instance.
  TestDevice d(5);
  // d takes instance 5 despite the stale files, giving 0, 5 and 10.
  EXPECT_EQ(listDeviceInterfaces(kInterface).size(), 3u);
  Guid other = kInterface;
  // Flipping one bit gives a different interface id, which has no endpoints.
  other.data1 ^= 1;
  EXPECT_TRUE(listDeviceInterfaces(other).empty());
}

TEST_F(DeviceInterfaceTest, PeerOfAnotherUserIsRefused) {
  // Switching to another uid needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another uid";
  Child c([&](const std::string& path) {
    // The child drops to another gid and uid. Exit codes 10 to 13 tell which step failed, and 0
    // means the raw peer was disconnected and the open was refused.
    if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
    UniqueFd raw = connectUnix(path);
    if (!raw) return 11;  // the file was reachable
    if (!disconnected(raw.get())) return 12;
    return DeviceHandle::open(path) == nullptr ? 0 : 13;
  });
  TestDevice dev;
  // Let the other user reach the socket file, so only the credential check stands in the way.
  const std::string path = dev.path();
  // Directories up to the parent of runtimeDir() get 0711 and the socket gets 0666, so file
  // permissions cannot be why the peer is refused.
  for (auto p = std::filesystem::path(path).parent_path(); p != runtimeDir().parent_path(); p = p.parent_path())
    chmod(p.c_str(), 0711);
  chmod(path.c_str(), 0666);
  ASSERT_TRUE(c.start(path));
  EXPECT_EQ(c.wait(), 0);
  // A refused peer never reaches onOpen.
  EXPECT_TRUE(dev.opens().empty());
}

}  // namespace
}  // namespace platform
