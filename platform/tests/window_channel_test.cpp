// Window channel across real processes and sockets.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/unix_socket.h"
#include "platform/window_channel.h"
#include "platform/window_name.h"
#include "platform/window_wire.h"
#include "platform/tests/support/connection_flood.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/process_status.h"
#include "platform/tests/support/runtime_dir.h"

namespace platform {
namespace {

using testsupport::Child;
using testsupport::Pipe;

const std::string kTitle = "TQ500_DEBUG_MONITOR";

struct Message {
  uint32_t code;
  std::string bytes;
};

// Whether the thread sleeps in poll(), as a sender does in its wait for the result.
bool sleepsInPoll(pid_t tid) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  std::ifstream stat(task + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t afterName = text.rfind(") ");
  if (afterName == std::string::npos || text.compare(afterName + 2, 1, "S") != 0) return false;
  std::ifstream syscall(task + "/syscall");
  long number = -1;
  syscall >> number;
  return number == SYS_ppoll
#ifdef SYS_poll
         || number == SYS_poll
#endif
      ;
}

// Serves the receiver the way an event loop does until done() holds (or ten seconds pass).
bool pumpUntil(WindowReceiver& r, const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    pollfd p{r.pollFd(), POLLIN, 0};
    if (poll(&p, 1, 10) > 0) r.servePending();
  }
  return true;
}

bool exited(Child& c, int* status) {
  int st = 0;
  pid_t p = waitpid(c.pid(), &st, WNOHANG);
  if (p != c.pid()) return false;
  *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return true;
}

// Result the test handlers give: depends on code and content, may be negative.
intptr_t digest(uint32_t code, std::span<const uint8_t> bytes) {
  uintptr_t sum = uintptr_t(-intptr_t(code));
  for (uint8_t b : bytes) sum = sum * 31 + b;
  return intptr_t(sum);
}

using WindowChannelTest = testsupport::RuntimeDirTest;

TEST_F(WindowChannelTest, SenderInAnotherProcessGetsTheHandlersResult) {
  std::vector<Message> got;
  WindowReceiver r(kTitle, [&](uint32_t code, std::span<const uint8_t> bytes) {
    got.push_back({code, std::string(bytes.begin(), bytes.end())});
    return digest(code, bytes);
  });
  std::string big(kMaxCopyDataBytes, 'x');
  const std::vector<Message> sent = {{0, std::string("hello\0", 6)}, {7, ""}, {0xFFFFFFFF, big}};
  Child c([&] {
    auto w = WindowRef::find(kTitle);
    if (!w || w->title() != kTitle) return 1;
    for (const auto& m : sent) {
      auto res = w->sendCopyData(m.code, m.bytes.data(), uint32_t(m.bytes.size()));
      auto* p = reinterpret_cast<const uint8_t*>(m.bytes.data());
      if (!res || *res != digest(m.code, {p, m.bytes.size()})) return 2;
    }
    // Refused before sending; the connection stays usable.
    if (w->sendCopyData(0, big.data(), kMaxCopyDataBytes + 1) || w->sendCopyData(0, nullptr, 3)) return 3;
    auto again = WindowRef::find(kTitle);
    if (!again || again->sendCopyData(1, "z", 1) != digest(1, {reinterpret_cast<const uint8_t*>("z"), 1}))
      return 4;
    return 0;
  });
  int status = -1;
  ASSERT_TRUE(pumpUntil(r, [&] { return exited(c, &status); }));
  EXPECT_EQ(status, 0);
  ASSERT_EQ(got.size(), sent.size() + 1);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(got[i].code, sent[i].code);
    EXPECT_EQ(got[i].bytes, sent[i].bytes);
  }
}

TEST_F(WindowChannelTest, FindsOnlyTheExactTitle) {
  const std::string titles[] = {kTitle, "", "../../etc/passwd", "a/b", "Fenster \xc3\xa4 \n\t",
                                std::string(120, 'T')};
  std::vector<std::unique_ptr<WindowReceiver>> receivers;
  for (const auto& t : titles) receivers.push_back(std::make_unique<WindowReceiver>(t, nullptr));
  for (const auto& t : titles) {
    auto w = WindowRef::find(t);
    ASSERT_TRUE(w.has_value()) << t;
    EXPECT_EQ(w->title(), t);
  }
  for (const char* near : {"TQ500_DEBUG_MONITOR ", "tq500_debug_monitor", "TQ500_DEBUG_MONITO", "a", "etc"})
    EXPECT_FALSE(WindowRef::find(near).has_value()) << near;
  EXPECT_THROW(WindowReceiver(std::string(121, 'T'), nullptr), std::runtime_error);
  EXPECT_FALSE(WindowRef::find(std::string(121, 'T')).has_value());
  // Nothing was written outside the windows folder.
  EXPECT_FALSE(std::filesystem::exists(runtimeDir() / "etc"));
}

TEST_F(WindowChannelTest, LiveTitleIsRefusedAndAStaleOneTakenOver) {
  {
    WindowReceiver first(kTitle, nullptr);
    EXPECT_THROW(WindowReceiver(kTitle, nullptr), std::runtime_error);
  }
  EXPECT_FALSE(WindowRef::find(kTitle).has_value());
  Pipe ready;
  Child c([&] {
    WindowReceiver r(kTitle, nullptr);
    ready.post();
    pause();
    return 0;
  });
  ASSERT_TRUE(ready.await());
  EXPECT_TRUE(WindowRef::find(kTitle).has_value());
  EXPECT_THROW(WindowReceiver(kTitle, nullptr), std::runtime_error);
  kill(c.pid(), SIGKILL);
  c.wait();
  EXPECT_FALSE(WindowRef::find(kTitle).has_value());  // its file is left behind
  WindowReceiver taker(kTitle, [](uint32_t, std::span<const uint8_t>) { return intptr_t(42); });
  auto w = WindowRef::find(kTitle);
  ASSERT_TRUE(w.has_value());
  std::optional<intptr_t> res;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    res = w->sendCopyData(0, "x", 1);
    done = true;
  });
  EXPECT_TRUE(pumpUntil(taker, [&] { return done.load(); }));
  sender.join();
  EXPECT_EQ(res, 42);
}

TEST_F(WindowChannelTest, ReceiverThatDiesFailsTheWaitingSendAtOnce) {
  Pipe ready;
  Child c([&] {
    WindowReceiver r(kTitle, nullptr);  // never serves
    ready.post();
    pause();
    return 0;
  });
  ASSERT_TRUE(ready.await());
  auto w = WindowRef::find(kTitle);
  ASSERT_TRUE(w.has_value());
  std::atomic<bool> done{false};
  std::optional<intptr_t> res = 1;
  std::thread sender([&] {
    res = w->sendCopyData(0, "text", 5);
    done = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(done);
  kill(c.pid(), SIGKILL);
  c.wait();
  sender.join();
  EXPECT_FALSE(res.has_value());
  EXPECT_FALSE(w->sendCopyData(0, "again", 6).has_value());
}

// A sender waiting on a receiver that is not served gives up once its cancel descriptor is
// readable; the reference is unbound afterwards, and a cancel set beforehand sends nothing.
TEST_F(WindowChannelTest, CancelledSendGivesUpWithoutTheReceiver) {
  int calls = 0;
  WindowReceiver r(kTitle, [&](uint32_t, std::span<const uint8_t>) { return intptr_t(++calls); });
  UniqueFd cancel(eventfd(0, EFD_CLOEXEC));
  ASSERT_TRUE(cancel);
  auto w = WindowRef::find(kTitle);
  ASSERT_TRUE(w);
  alarm(20);  // watchdog: a send that ignores the cancel, or a bound reference, never returns
  std::atomic<bool> done{false};
  std::atomic<pid_t> senderTid{0};
  std::optional<intptr_t> res = 1;
  std::thread sender([&] {
    senderTid = gettid();
    res = w->sendCopyData(0, "text", 5, cancel.get());
    done = true;
  });
  // Served nothing: the sender sent and stays in its wait until the cancel comes. A cancel before
  // it sent would leave the reference bound (nothing was sent) and test something else.
  ASSERT_TRUE(testsupport::eventually([&] { return senderTid != 0 && sleepsInPoll(senderTid); }));
  EXPECT_FALSE(done);
  uint64_t one = 1;
  ASSERT_EQ(write(cancel.get(), &one, sizeof one), ssize_t(sizeof one));
  sender.join();
  EXPECT_FALSE(res.has_value());
  EXPECT_FALSE(w->sendCopyData(0, "again", 6).has_value());
  alarm(0);

  // Already cancelled: nothing reaches the handler.
  auto pumpAWhile = [&r] {
    for (int i = 0; i < 20; ++i) {
      pollfd p{r.pollFd(), POLLIN, 0};
      if (poll(&p, 1, 10) > 0) r.servePending();
    }
  };
  pumpAWhile();  // whatever the first sender left behind
  const int before = calls;
  auto fresh = WindowRef::find(kTitle);
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->sendCopyData(0, "late", 5, cancel.get()).has_value());
  pumpAWhile();
  EXPECT_EQ(calls, before);
}

TEST_F(WindowChannelTest, HandlerMayServeOthersFromANestedLoop) {
  std::vector<std::string> order;
  std::atomic<bool> firstBegan{false};
  WindowReceiver* self = nullptr;
  WindowReceiver r(kTitle, [&](uint32_t code, std::span<const uint8_t>) -> intptr_t {
    order.push_back("begin " + std::to_string(code));
    if (code == 1) {  // a modal dialog: its loop keeps serving until the second message was handled
      firstBegan = true;
      pumpUntil(*self, [&] { return order.size() >= 3; });
    }
    order.push_back("end " + std::to_string(code));
    return code * 10;
  });
  self = &r;
  auto a = WindowRef::find(kTitle), b = WindowRef::find(kTitle);
  ASSERT_TRUE(a && b);
  std::optional<intptr_t> ra, rb;
  std::atomic<int> finished{0};
  std::thread ta([&] {
    ra = a->sendCopyData(1, nullptr, 0);
    ++finished;
  });
  std::thread tb([&] {
    if (testsupport::eventually([&] { return firstBegan.load(); })) rb = b->sendCopyData(2, nullptr, 0);
    ++finished;
  });
  ASSERT_TRUE(pumpUntil(r, [&] { return finished == 2; }));
  ta.join();
  tb.join();
  EXPECT_EQ(ra, 10);
  EXPECT_EQ(rb, 20);
  EXPECT_EQ(order, (std::vector<std::string>{"begin 1", "begin 2", "end 2", "end 1"}));
}

std::string headerBytes(uint32_t magic, uint32_t code, uint32_t count) {
  wire::CopyDataHeader h{magic, code, count};
  return std::string(reinterpret_cast<const char*>(&h), sizeof h);
}

// Pumps the receiver until the raw peer sees its connection closed.
bool pumpUntilClosed(WindowReceiver& r, int fd) {
  return pumpUntil(r, [fd] {
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN);
  });
}

TEST_F(WindowChannelTest, GarbledInputDisconnectsOnlyThatSender) {
  int calls = 0;
  WindowReceiver r(kTitle, [&](uint32_t, std::span<const uint8_t>) { return intptr_t(++calls); });
  auto good = WindowRef::find(kTitle);
  ASSERT_TRUE(good);
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"bad magic", headerBytes(0x12345678, 0, 0)},
      {"oversized", headerBytes(wire::kCopyDataMagic, 0, kMaxCopyDataBytes + 1)},
      {"huge", headerBytes(wire::kCopyDataMagic, 0, 0xFFFFFFFF) + "abc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueFd fd = connectUnix(*windowEndpointPath(kTitle, false));
    ASSERT_TRUE(fd);
    ASSERT_EQ(send(fd.get(), c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL), ssize_t(c.bytes.size()));
    EXPECT_TRUE(pumpUntilClosed(r, fd.get()));
    // The good sender is still served.
    std::optional<intptr_t> res;
    std::thread t([&] { res = good->sendCopyData(0, "ok", 3); });
    int before = calls;
    EXPECT_TRUE(pumpUntil(r, [&] { return calls > before; }));
    t.join();
    EXPECT_EQ(res, calls);
  }
  EXPECT_EQ(calls, 3);
  // A short message whose sender goes away reaches no handler.
  for (std::string part : {headerBytes(wire::kCopyDataMagic, 0, 10).substr(0, 5),
                           headerBytes(wire::kCopyDataMagic, 0, 10) + "12345"}) {
    auto w = WindowRef::find(kTitle);
    ASSERT_TRUE(w);
    UniqueFd fd = connectUnix(*windowEndpointPath(kTitle, false));
    ASSERT_TRUE(fd);
    ASSERT_EQ(send(fd.get(), part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
  }
  for (int i = 0; i < 20; ++i) {
    pollfd p{r.pollFd(), POLLIN, 0};
    if (poll(&p, 1, 10) > 0) r.servePending();
  }
  EXPECT_EQ(calls, 3);
}

// A sender that stops in the middle of a message is dropped after a while; one that sends
// nothing yet (it holds a reference for later) stays.
TEST_F(WindowChannelTest, SenderSilentInTheMiddleOfAMessageIsDropped) {
  int calls = 0;
  WindowReceiver r(kTitle, [&](uint32_t, std::span<const uint8_t>) { return intptr_t(++calls); });
  const std::string path = *windowEndpointPath(kTitle, false);
  const std::string header = headerBytes(wire::kCopyDataMagic, 5, 10);
  UniqueFd idle = connectUnix(path);
  ASSERT_TRUE(idle);
  for (const std::string& part : {header.substr(0, 8), header + "1234"}) {
    SCOPED_TRACE(part.size());
    UniqueFd fd = connectUnix(path);
    ASSERT_TRUE(fd);
    ASSERT_EQ(send(fd.get(), part.data(), part.size(), MSG_NOSIGNAL), ssize_t(part.size()));
    EXPECT_TRUE(pumpUntilClosed(r, fd.get()));
  }
  const std::string whole = header + "0123456789";
  ASSERT_EQ(send(idle.get(), whole.data(), whole.size(), MSG_NOSIGNAL), ssize_t(whole.size()));
  EXPECT_TRUE(pumpUntil(r, [&] { return calls == 1; }));
  wire::CopyDataResult result{};
  EXPECT_TRUE(recvAll(idle.get(), &result, sizeof result));
  EXPECT_EQ(result.result, 1);
}

// Out of descriptors, senders waiting to be taken neither keep the receiver's descriptor ready
// (an event loop would spin on it) nor keep later senders out.
TEST_F(WindowChannelTest, OutOfDescriptorsTheReceiverNeitherSpinsNorStaysBlocked) {
  int calls = 0;
  WindowReceiver r(kTitle, [&](uint32_t, std::span<const uint8_t>) { return intptr_t(++calls); });
  const std::string path = *windowEndpointPath(kTitle, false);
  std::vector<UniqueFd> waiting;
  for (int i = 0; i < 50; ++i) {
    waiting.push_back(connectUnix(path));
    ASSERT_TRUE(waiting.back());
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowestFree = dup(0);
  close(lowestFree);
  rlimit tight = saved;
  tight.rlim_cur = rlim_t(lowestFree);  // no new descriptor from here on
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  bool settled = false;
  for (int round = 0; round < 100 && !settled; ++round) {
    r.servePending();
    pollfd p{r.pollFd(), POLLIN, 0};
    settled = poll(&p, 1, 0) == 0;
  }
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(settled) << "the receiver is reported ready again at once";

  auto w = WindowRef::find(kTitle);
  ASSERT_TRUE(w);
  std::optional<intptr_t> res;
  std::thread t([&] { res = w->sendCopyData(0, "ok", 3); });
  EXPECT_TRUE(pumpUntil(r, [&] { return calls == 1; }));
  t.join();
  EXPECT_EQ(res, 1);
}

// Senders that announce big messages and send a little of each: the receiver, in a process of its
// own, holds what came, not what was announced, and drops each sender in time.
TEST_F(WindowChannelTest, HalfWrittenMessagesHoldOnlyWhatCame) {
  Pipe ready;
  Child receiver([&] {
    WindowReceiver r(kTitle, [](uint32_t, std::span<const uint8_t>) { return intptr_t(0); });
    ready.post();
    for (;;) {
      pollfd p{r.pollFd(), POLLIN, 0};
      if (poll(&p, 1, -1) > 0) r.servePending();
    }
    return 0;
  });
  ASSERT_TRUE(ready.await());
  constexpr size_t kSenders = 2000;
  const long before = testsupport::statusKiB(receiver.pid(), "VmRSS");
  testsupport::FloodProcess flood(*windowEndpointPath(kTitle, false),
                                  testsupport::halfWrittenWindowMessage(kMaxCopyDataBytes, 10), kSenders, false);
  long peak = before;
  EXPECT_TRUE(testsupport::eventually(
      [&] {
        peak = std::max(peak, testsupport::statusKiB(receiver.pid(), "VmRSS"));
        return flood.counters().closed.load() == kSenders;
      },
      std::chrono::seconds(30), std::chrono::milliseconds(5)))
      << flood.counters().closed.load() << " of " << kSenders << " dropped";
  // 128 MiB announced; what came is 20 kB, and a sender costs the receiver little besides.
  EXPECT_LT(peak - before, 32 * 1024) << "KiB more than before";
}

// The windows folder of the runtime directory, and a title's folder in it, are checked as the
// runtime directory is: a planted link would take the window's socket into the folder it names,
// and a folder others can write to would let them plant one. A receiver in a process of its own
// refuses to publish.
TEST_F(WindowChannelTest, APlantedLinkOrAnOpenFolderForTheWindowIsRefused) {
  namespace fs = std::filesystem;
  const fs::path elsewhere = runtimeDir() / "elsewhere";
  const fs::path windows = runtimeDir() / "windows";
  const fs::path title = fs::path(*windowEndpointPath(kTitle, false)).parent_path();
  struct Case {
    const char* name;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"windows is a link", [&] { fs::create_directory_symlink(elsewhere, windows); }},
      {"the title's folder is a link",
       [&] {
         fs::create_directory(windows);
         fs::create_directory_symlink(elsewhere, title);
       }},
      {"windows is writable by others",
       [&] {
         fs::create_directory(windows);
         fs::permissions(windows, fs::perms::all);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directory(elsewhere);
    c.plant();
    Child receiver([] {
      try {
        WindowReceiver r(kTitle, [](uint32_t, std::span<const uint8_t>) { return intptr_t(0); });
        return 1;
      } catch (const std::runtime_error&) {
        return 0;
      }
    });
    EXPECT_EQ(receiver.wait(), 0);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(WindowRef::find(kTitle));
    fs::remove_all(windows);
    fs::remove_all(elsewhere);
  }
}

TEST_F(WindowChannelTest, SenderOfAnotherUserIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer under another uid";
  int calls = 0;
  WindowReceiver r(kTitle, [&](uint32_t, std::span<const uint8_t>) { return intptr_t(++calls); });
  std::string path = *windowEndpointPath(kTitle, false);
  for (auto p = std::filesystem::path(path).parent_path(); p != runtimeDir().parent_path(); p = p.parent_path())
    chmod(p.c_str(), 0711);
  chmod(path.c_str(), 0666);
  Child c([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
    if (WindowRef::find(kTitle)) return 11;  // the receiver belongs to another user
    UniqueFd raw = connectUnix(path);
    if (!raw) return 12;  // the file was reachable
    std::string msg = headerBytes(wire::kCopyDataMagic, 0, 2) + "hi";
    send(raw.get(), msg.data(), msg.size(), MSG_NOSIGNAL);
    wire::CopyDataResult res;
    return recvAll(raw.get(), &res, sizeof res) ? 13 : 0;
  });
  int status = -1;
  ASSERT_TRUE(pumpUntil(r, [&] { return exited(c, &status); }));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace platform
