// Server side of a device endpoint: an epoll I/O thread that accepts clients, decodes their
// requests and hands them to the driver; completions may come from any thread.
//
// The driver's queue runs a request on the thread that hands it over when it is idle, so the I/O
// thread may be held in a request for as long as the card takes. Two threads share the I/O role:
// the one that leads serves the sockets; the other stands by and takes over once a request has
// held the leader for kTakeOver, so that opens, closes and other clients are served meanwhile.
// The leader back from a long request stands by in turn.
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "platform/device_interface.h"
#include "platform/device_paths.h"
#include "platform/device_wire.h"
#include "platform/hand_off.h"
#include "platform/spare_descriptor.h"
#include "platform/unix_socket.h"

namespace platform {

namespace {

constexpr uint64_t kListenTag = 0;
constexpr uint64_t kWakeTag = ~uint64_t(0);
// A client says hello right after connecting; one that stays silent only holds a descriptor.
constexpr auto kHelloLimit = std::chrono::seconds(5);
// Without a spare descriptor, the listener rests this long instead of being reported at once again.
constexpr auto kListenRest = std::chrono::milliseconds(100);
// How long a request may hold the leading thread before the standby takes the sockets over; the
// standby looks this often while requests come, and sleeps when none came for a whole period.
constexpr auto kTakeOver = std::chrono::milliseconds(2);

using Clock = std::chrono::steady_clock;

struct Connection;

// What completing threads share with the I/O thread; outlives the server while requests are held.
struct WorkQueue {
  std::mutex mutex;
  std::vector<std::shared_ptr<Connection>> posted;
  UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  bool stopped = false;

  void post(std::shared_ptr<Connection> c) {
    std::lock_guard lock(mutex);
    if (stopped) return;
    posted.push_back(std::move(c));
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
  }
};

enum class Phase { Hello, Header, Input };

struct Connection : std::enable_shared_from_this<Connection> {
  Connection(FileHandleId id, UniqueFd f, std::shared_ptr<WorkQueue> q)
      : id(id), fd(std::move(f)), queue(std::move(q)) {}

  const FileHandleId id;

  // Guarded by mutex. Only the I/O thread (or the server's destructor) closes fd.
  std::mutex mutex;
  UniqueFd fd;
  bool inFlight = false;
  bool dropped = false;  // being disconnected; closes once no request is in flight
  bool closed = false;
  std::vector<uint8_t> outPending;
  size_t outOffset = 0;

  // I/O thread only.
  Phase phase = Phase::Hello;
  uint8_t head[sizeof(wire::RequestHeader)]{};
  size_t got = 0;
  wire::RequestHeader request{};
  std::vector<uint8_t> input;
  bool opened = false;

  std::shared_ptr<WorkQueue> queue;

  void finish(NTSTATUS status, std::span<const uint8_t> output);
};

void Connection::finish(NTSTATUS status, std::span<const uint8_t> output) {
  std::lock_guard lock(mutex);
  inFlight = false;
  if (closed) return;
  if (dropped) {
    queue->post(shared_from_this());
    return;
  }
  // As the I/O manager does: an error status carries no output.
  if ((uint32_t(status) >> 30) == 3) output = {};
  wire::ReplyHeader reply{wire::kReplyMagic, status, uint32_t(output.size())};
  iovec iov[2] = {{&reply, sizeof reply}, {const_cast<uint8_t*>(output.data()), output.size()}};
  size_t total = sizeof reply + output.size();
  size_t sent = 0;
  while (sent < total) {
    msghdr msg{};
    size_t skip = sent;
    iovec part[2];
    int count = 0;
    for (auto& v : iov) {
      if (skip >= v.iov_len) {
        skip -= v.iov_len;
        continue;
      }
      part[count++] = {static_cast<char*>(v.iov_base) + skip, v.iov_len - skip};
      skip = 0;
    }
    msg.msg_iov = part;
    msg.msg_iovlen = size_t(count);
    ssize_t n = ::sendmsg(fd.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) {
      dropped = true;
      ::shutdown(fd.get(), SHUT_RDWR);
      queue->post(shared_from_this());
      return;
    }
    sent += size_t(n);
  }
  if (sent == total) return;
  // The client's socket buffer is full: the I/O thread writes the rest when it drains.
  outPending.clear();
  outPending.reserve(total - sent);
  auto* r = reinterpret_cast<const uint8_t*>(&reply);
  for (size_t i = sent; i < total; ++i)
    outPending.push_back(i < sizeof reply ? r[i] : output[i - sizeof reply]);
  outOffset = 0;
  queue->post(shared_from_this());
}

class Request final : public PendingRequest {
 public:
  Request(std::shared_ptr<Connection> c, uint32_t code, uint32_t capacity, std::vector<uint8_t> in)
      : conn_(std::move(c)), code_(code), capacity_(capacity), input_(std::move(in)) {}
  ~Request() override { complete(STATUS_CANCELLED, {}); }

  FileHandleId file() const override { return conn_->id; }
  uint32_t code() const override { return code_; }
  std::span<const uint8_t> input() const override { return input_; }
  uint32_t outputCapacity() const override { return capacity_; }

  void complete(NTSTATUS status, std::span<const uint8_t> output) override {
    if (done_.exchange(true)) return;
    // Never more than the client has room for.
    if (output.size() > capacity_) output = output.first(capacity_);
    conn_->finish(status, output);
  }

 private:
  std::shared_ptr<Connection> conn_;
  uint32_t code_;
  uint32_t capacity_;
  std::vector<uint8_t> input_;
  std::atomic<bool> done_{false};
};

}  // namespace

struct DeviceServer::Impl {
  DeviceServerCallbacks callbacks;
  std::string dir;
  std::string socketPath;
  std::string classPath;
  ino_t socketInode = 0;
  UniqueFd listenFd;
  UniqueFd epollFd;
  std::shared_ptr<WorkQueue> queue = std::make_shared<WorkQueue>();
  std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections;  // I/O thread
  FileHandleId nextId = 1;
  // The I/O role, under roleMutex.
  std::mutex roleMutex;
  std::condition_variable roleCv;
  std::thread::id leader;
  bool inRequest = false;    // the leader is in the driver's request callback
  uint64_t requests = 0;     // request callbacks begun
  bool armed = false;        // the standby watches the leader
  bool ioStopped = false;    // the loop has ended; nobody leads any more
  std::condition_variable ioStoppedCv;
  std::thread threads[2];
  SpareDescriptor spare;
  Clock::time_point listenRestUntil{};  // set while the listener is not watched
  std::deque<std::pair<Clock::time_point, FileHandleId>> helloDeadlines;  // in accept order
  SpinEstimate idleEstimate;  // whether clients' next requests follow within kIdleSpin

  void threadMain(bool leading);
  bool waitToLead();  // false when the server stops
  bool run();         // serves the sockets; true when another thread took over, false at the end
  bool leads();
  int waitLimitMs() const;
  void acceptAll();
  void watchListener(bool on);
  void dropSilentClients();
  void serveReadable(const std::shared_ptr<Connection>& c);
  void serveWritable(const std::shared_ptr<Connection>& c);
  void servePosted();
  bool readHello(Connection& c);
  void dispatch(const std::shared_ptr<Connection>& c);
  void drop(const std::shared_ptr<Connection>& c);
  void finishClose(const std::shared_ptr<Connection>& c, std::unique_lock<std::mutex>& lock);
  void closeAllAtExit();
};

DeviceServer::DeviceServer(const Guid& interfaceGuid, const Guid& setupClass, unsigned instance,
                           DeviceServerCallbacks callbacks)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.callbacks = std::move(callbacks);
  s.dir = deviceInterfaceDir(interfaceGuid, true);
  s.socketPath = s.dir + "/" + deviceSocketName(instance);
  s.classPath = s.dir + "/" + deviceClassName(instance);
  if (!s.queue->wake) throw std::runtime_error("eventfd failed");

  s.listenFd = listenUnix(s.socketPath, &s.socketInode);
  // The setup class is in place before the endpoint accepts, so a lister never sees one without it.
  std::string tmp = s.classPath + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::string text = toString(setupClass) + "\n";
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(tmp.c_str(), s.classPath.c_str()) != 0) {
      unlinkIfSame(s.socketPath, s.socketInode);
      throw std::runtime_error("cannot write " + s.classPath);
    }
  } else {
    unlinkIfSame(s.socketPath, s.socketInode);
    throw std::runtime_error("cannot write " + tmp);
  }

  s.epollFd.reset(::epoll_create1(EPOLL_CLOEXEC));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenTag;
  bool ok = s.epollFd && ::epoll_ctl(s.epollFd.get(), EPOLL_CTL_ADD, s.listenFd.get(), &ev) == 0;
  ev.data.u64 = kWakeTag;
  ok = ok && ::epoll_ctl(s.epollFd.get(), EPOLL_CTL_ADD, s.queue->wake.get(), &ev) == 0;
  ok = ok && ::listen(s.listenFd.get(), SOMAXCONN) == 0;
  if (!ok) {
    unlinkIfSame(s.socketPath, s.socketInode);
    ::unlink(s.classPath.c_str());
    throw std::runtime_error("cannot publish " + s.socketPath);
  }
  s.threads[0] = std::thread([&s] { s.threadMain(true); });
  s.threads[1] = std::thread([&s] { s.threadMain(false); });
}

DeviceServer::~DeviceServer() {
  Impl& s = *impl_;
  unlinkIfSame(s.socketPath, s.socketInode);
  ::unlink(s.classPath.c_str());
  {
    std::lock_guard lock(s.queue->mutex);
    s.queue->stopped = true;
    s.queue->posted.clear();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(s.queue->wake.get(), &one, sizeof one);
  }
  {
    // The standby takes over from a leader held in a request, and sees the stop.
    std::unique_lock lock(s.roleMutex);
    s.ioStoppedCv.wait(lock, [&s] { return s.ioStopped; });
  }
  s.closeAllAtExit();
  for (auto& t : s.threads) t.join();  // a thread still in a request finishes it first
}

const std::string& DeviceServer::path() const { return impl_->socketPath; }

void DeviceServer::Impl::threadMain(bool leading) {
  if (leading) {
    std::lock_guard lock(roleMutex);
    leader = std::this_thread::get_id();
  }
  while (waitToLead()) {
    if (run()) continue;
    std::lock_guard lock(roleMutex);
    ioStopped = true;
    leader = {};
    ioStoppedCv.notify_all();
    roleCv.notify_all();
    return;
  }
}

bool DeviceServer::Impl::leads() {
  std::lock_guard lock(roleMutex);
  return leader == std::this_thread::get_id();
}

bool DeviceServer::Impl::waitToLead() {
  std::unique_lock lock(roleMutex);
  const auto me = std::this_thread::get_id();
  uint64_t seen = requests;
  for (;;) {
    if (ioStopped) return false;
    if (leader == me) return true;
    if (!armed) {
      roleCv.wait(lock, [this] { return ioStopped || armed; });
      seen = requests;
      continue;
    }
    roleCv.wait_for(lock, kTakeOver, [this] { return ioStopped; });
    if (ioStopped) return false;
    if (inRequest && requests == seen) {
      leader = me;  // the same request still holds the leader
      inRequest = false;
      continue;
    }
    if (!inRequest && requests == seen) armed = false;  // quiet: sleep until the next request
    seen = requests;
  }
}

bool DeviceServer::Impl::run() {
  epoll_event events[64];
  bool active = false;  // something was served since the last wait
  for (;;) {
    // Poll briefly after activity: a client's next request usually follows at once, and waking a
    // sleeping thread on another processor costs more than serving it.
    int n = ::epoll_wait(epollFd.get(), events, 64, 0);
    if (n == 0) {
      SpinBudget spin(idleEstimate, active ? kIdleSpin : std::chrono::nanoseconds(0));
      while (n == 0 && spin.mayPoll()) {
        ::sched_yield();
        n = ::epoll_wait(epollFd.get(), events, 64, 0);
      }
      if (n == 0) {
        spin.stop();
        n = ::epoll_wait(epollFd.get(), events, 64, waitLimitMs());
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    dropSilentClients();
    if (listenRestUntil != Clock::time_point{} && Clock::now() >= listenRestUntil) watchListener(true);
    active = n > 0;
    if (n == 0) continue;
    for (int i = 0; i < n; ++i) {
      uint64_t tag = events[i].data.u64;
      if (tag == kListenTag) {
        acceptAll();
      } else if (tag == kWakeTag) {
        {
          std::lock_guard lock(queue->mutex);
          if (queue->stopped) return false;
        }
        servePosted();
      } else if (auto it = connections.find(tag); it != connections.end()) {
        auto c = it->second;  // keeps it alive while served
        if (events[i].events & EPOLLOUT) {
          serveWritable(c);
        } else {
          serveReadable(c);
          // Held in a request meanwhile, the sockets may have passed to the other thread; what is
          // left of these events it is told again (level-triggered).
          if (!leads()) return true;
        }
      }
    }
  }
}

// Until the next hello deadline or the end of the listener's rest; -1 when neither is due.
int DeviceServer::Impl::waitLimitMs() const {
  Clock::time_point next = Clock::time_point::max();
  if (!helloDeadlines.empty()) next = helloDeadlines.front().first;
  if (listenRestUntil != Clock::time_point{}) next = std::min(next, listenRestUntil);
  if (next == Clock::time_point::max()) return -1;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return int(std::clamp<decltype(ms)>(ms, 0, 60000));
}

void DeviceServer::Impl::acceptAll() {
  for (;;) {
    UniqueFd fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors the waiting connection stays, and a level-triggered listener would be
      // reported again at once for as long: the excess is taken and closed, or the listener rests.
      if (errno == EMFILE || errno == ENFILE) {
        if (spare.shedOne(listenFd.get())) continue;
        if (!spare.held()) watchListener(false);  // no spare descriptor to be had
      }
      return;
    }
    if (!peerIsSameUser(fd.get())) continue;  // another user's process: refused and closed
    auto c = std::make_shared<Connection>(nextId++, std::move(fd), queue);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = c->id;
    if (::epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, c->fd.get(), &ev) != 0) continue;
    helloDeadlines.emplace_back(Clock::now() + kHelloLimit, c->id);
    connections.emplace(c->id, std::move(c));
  }
}

void DeviceServer::Impl::watchListener(bool on) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenTag;
  ::epoll_ctl(epollFd.get(), on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listenFd.get(), &ev);
  listenRestUntil = on ? Clock::time_point{} : Clock::now() + kListenRest;
}

// A client still silent at its hello deadline is dropped; the others' entries just expire.
void DeviceServer::Impl::dropSilentClients() {
  const auto now = Clock::now();
  while (!helloDeadlines.empty() && helloDeadlines.front().first <= now) {
    FileHandleId id = helloDeadlines.front().second;
    helloDeadlines.pop_front();
    auto it = connections.find(id);
    if (it == connections.end()) continue;
    auto c = it->second;
    if (c->phase == Phase::Hello) drop(c);
  }
}

// Reads what the current phase needs; a malformed message drops the client.
void DeviceServer::Impl::serveReadable(const std::shared_ptr<Connection>& c) {
  int fd = c->fd.get();
  for (;;) {
    size_t want = c->phase == Phase::Hello    ? sizeof(wire::OpenHello)
                  : c->phase == Phase::Header ? sizeof(wire::RequestHeader)
                                              : c->request.inputLength;
    uint8_t* dst = c->phase == Phase::Input ? c->input.data() : c->head;
    ssize_t n = ::recv(fd, dst + c->got, want - c->got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return drop(c);  // end of stream or error
    if (c->phase == Phase::Header && c->got == 0) {
      // A synchronous client never sends while its request is in flight, nor before it has read
      // the whole reply (whose rest would otherwise be overwritten by the next one).
      std::unique_lock lock(c->mutex);
      bool early = c->inFlight || !c->outPending.empty();
      lock.unlock();
      if (early) return drop(c);
    }
    c->got += size_t(n);
    if (c->got < want) continue;
    c->got = 0;
    switch (c->phase) {
      case Phase::Hello:
        if (!readHello(*c)) return drop(c);
        continue;
      case Phase::Header:
        std::memcpy(&c->request, c->head, sizeof c->request);
        if (c->request.magic != wire::kRequestMagic || c->request.inputLength > kMaxRequestBytes ||
            c->request.outputCapacity > kMaxRequestBytes)
          return drop(c);
        c->input.assign(c->request.inputLength, 0);
        if (c->request.inputLength == 0) return dispatch(c);
        c->phase = Phase::Input;
        continue;
      case Phase::Input:
        c->phase = Phase::Header;
        return dispatch(c);
    }
  }
}

bool DeviceServer::Impl::readHello(Connection& c) {
  wire::OpenHello hello;
  std::memcpy(&hello, c.head, sizeof hello);
  if (hello.magic != wire::kOpenMagic || hello.version != wire::kVersion) return false;
  NTSTATUS status = callbacks.onOpen ? callbacks.onOpen(c.id) : STATUS_SUCCESS;
  c.opened = NT_SUCCESS(status);
  wire::OpenReply reply{wire::kOpenMagic, status};
  // The first bytes on a fresh socket always fit its buffer.
  bool sent = ::send(c.fd.get(), &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT) == sizeof reply;
  c.phase = Phase::Header;
  return sent && c.opened;
}

void DeviceServer::Impl::dispatch(const std::shared_ptr<Connection>& c) {
  c->phase = Phase::Header;
  {
    std::lock_guard lock(c->mutex);
    c->inFlight = true;
  }
  auto request = std::make_unique<Request>(c, c->request.code, c->request.outputCapacity,
                                           std::move(c->input));
  c->input = {};
  if (!callbacks.onRequest) return request->complete(STATUS_INVALID_DEVICE_REQUEST, {});
  {
    std::lock_guard lock(roleMutex);
    inRequest = true;
    ++requests;
    if (!armed) {
      armed = true;
      roleCv.notify_all();
    }
  }
  callbacks.onRequest(std::move(request));
  std::lock_guard lock(roleMutex);
  if (leader == std::this_thread::get_id()) inRequest = false;
}

void DeviceServer::Impl::serveWritable(const std::shared_ptr<Connection>& c) {
  std::unique_lock lock(c->mutex);
  if (c->closed || c->dropped) return;
  while (c->outOffset < c->outPending.size()) {
    ssize_t n = ::send(c->fd.get(), c->outPending.data() + c->outOffset,
                       c->outPending.size() - c->outOffset, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) {
      lock.unlock();
      return drop(c);
    }
    c->outOffset += size_t(n);
  }
  c->outPending = {};
  c->outOffset = 0;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = c->id;
  ::epoll_ctl(epollFd.get(), EPOLL_CTL_MOD, c->fd.get(), &ev);
}

void DeviceServer::Impl::servePosted() {
  uint64_t count;
  [[maybe_unused]] ssize_t r = ::read(queue->wake.get(), &count, sizeof count);
  std::vector<std::shared_ptr<Connection>> work;
  {
    std::lock_guard lock(queue->mutex);
    work.swap(queue->posted);
  }
  for (auto& c : work) {
    std::unique_lock lock(c->mutex);
    if (c->closed) continue;
    if (c->dropped) {
      if (!c->inFlight) finishClose(c, lock);
      continue;
    }
    if (!c->outPending.empty()) {
      epoll_event ev{};
      ev.events = EPOLLOUT;
      ev.data.u64 = c->id;
      ::epoll_ctl(epollFd.get(), EPOLL_CTL_MOD, c->fd.get(), &ev);
    }
  }
}

// Disconnects a client; its close is reported once no request of it is in flight any more.
void DeviceServer::Impl::drop(const std::shared_ptr<Connection>& c) {
  std::unique_lock lock(c->mutex);
  if (c->closed) return;
  c->dropped = true;
  ::epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, c->fd.get(), nullptr);
  ::shutdown(c->fd.get(), SHUT_RDWR);
  if (!c->inFlight) return finishClose(c, lock);
  // Its request may wait in the driver's queue behind other clients' slow ones: withdrawn now,
  // its completion then brings the close.
  lock.unlock();
  if (c->opened && callbacks.onCleanup) callbacks.onCleanup(c->id);
}

void DeviceServer::Impl::finishClose(const std::shared_ptr<Connection>& c,
                                     std::unique_lock<std::mutex>& lock) {
  ::epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, c->fd.get(), nullptr);
  c->closed = true;
  c->fd.reset();
  c->outPending = {};
  lock.unlock();
  bool opened = c->opened;
  connections.erase(c->id);
  if (opened && callbacks.onClose) callbacks.onClose(c->id);
}

void DeviceServer::Impl::closeAllAtExit() {
  auto all = std::move(connections);
  connections.clear();
  std::vector<std::pair<FileHandleId, std::shared_ptr<Connection>>> sorted(all.begin(), all.end());
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [id, c] : sorted) {
    {
      std::lock_guard lock(c->mutex);
      if (c->closed) continue;
      c->closed = true;
      ::shutdown(c->fd.get(), SHUT_RDWR);
      c->fd.reset();
      c->outPending = {};
    }
    if (c->opened && callbacks.onClose) callbacks.onClose(id);
  }
}

}  // namespace platform
