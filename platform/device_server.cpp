// Server side of a device endpoint: an epoll I/O thread that accepts clients, decodes their
// requests and hands them to the driver; completions may come from any thread.
//
// A request costs the I/O thread one receive of header and input together and one send of the
// reply. After it has served a request, the thread polls, for a short while, the pages it shares
// with the clients it served last: a client's next request usually follows at once, and waking a
// sleeping thread costs more than serving it. Only then does it sleep in epoll.
//
// The driver's queue runs a request on the thread that hands it over when it is idle, so the I/O
// thread may be held in a request for as long as the card takes. Two threads share the I/O role:
// the one that leads serves the sockets; the other stands by asleep, woken only by what is not a
// request (an open, a close, work posted by a completing thread). It then waits for the leader to
// pass over its sockets, or takes them over once a request has held the leader for kTakeOver. The
// leader back from a long request stands by in turn. A client's request that arrives while the
// leader is held waits for it, as it would wait in the driver's queue anyway.
//
// A client that has not proven itself yet, by a whole hello or a whole request, holds what it
// claims only for a while: its memory grows with the bytes that arrive, not with what it
// announces; what it began must be whole within kMessageLimit; and a new client takes the place of
// the oldest of such clients when too many of them are held or the descriptors run out. Clients
// that send whole messages, as the device client does, are never among them for long.
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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

#include "platform/connection_page.h"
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
// A client sends its hello right after connecting and each request whole: one that has not
// completed what it began within this only holds what it claims.
constexpr auto kMessageLimit = std::chrono::seconds(2);
// Input bytes a server holds for its clients' requests, in the making and in flight, at most.
constexpr size_t kMaxHeldInput = size_t(16) << 20;
// The clients in the middle of a hello or a request a server holds at most: an eighth of the
// process's descriptors, within these bounds; the rest are left for whole clients and the driver.
constexpr size_t kMinUnfinished = 16;
constexpr size_t kMaxUnfinished = 4096;
// Without a spare descriptor, the listener rests this long instead of being reported at once again.
constexpr auto kListenRest = std::chrono::milliseconds(100);
// How long a request may hold the leading thread before the standby takes the sockets over.
constexpr auto kTakeOver = std::chrono::milliseconds(2);
// While requests come through the pages, the leader still looks at every socket this often.
constexpr auto kPassEvery = std::chrono::milliseconds(1);
// The clients served last whose pages the leader polls.
constexpr size_t kWatched = 4;
// Events taken from epoll at once, and connections accepted at once.
constexpr int kMaxEvents = 64;
// Bytes read ahead of the parsing: a request header with a small input arrives in one receive.
constexpr size_t kReadAhead = 512;

using Clock = std::chrono::steady_clock;

struct Connection;

// What completing threads share with the I/O thread; outlives the server while requests are held.
struct WorkQueue {
  std::mutex mutex;
  std::vector<std::shared_ptr<Connection>> posted;
  UniqueFd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  bool stopped = false;
  // Input bytes of requests in the making (I/O thread) and in flight (released by any thread).
  std::atomic<size_t> heldInput{0};

  void post(std::shared_ptr<Connection> c) {
    std::lock_guard lock(mutex);
    if (stopped) return;
    posted.push_back(std::move(c));
    ring();
  }
  void ring() {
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
  SharedMapping page;        // set at the hello; empty when none could be made
  uint32_t repliesSent = 0;  // counted on the page

  // I/O thread only.
  Phase phase = Phase::Hello;
  uint8_t rx[kReadAhead]{};  // read, not yet parsed: rx[rxStart, rxEnd)
  size_t rxStart = 0, rxEnd = 0;
  wire::RequestHeader request{};
  std::vector<uint8_t> input;  // what has come of the request's input, counted in heldInput
  bool opened = false;
  bool unfinished = false;  // in the middle of its hello or a request, since its entry in `unfinished`
  uint32_t unfinishedSerial = 0;  // tells that entry from earlier ones
  uint32_t requestsRead = 0;  // compared with the client's count on the page

  std::shared_ptr<WorkQueue> queue;

  ConnectionPage* shared() const { return pageOf(page); }
  // The client's page says its next request has been sent.
  bool requestSent() const {
    const ConnectionPage* p = shared();
    return p && p->requestsSent.load(std::memory_order_acquire) == requestsRead + 1;
  }
  bool readAhead() const { return rxStart < rxEnd; }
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
  // The client reads whatever has come; the receive waits for the rest.
  if (sent > 0 && page) shared()->repliesSent.store(++repliesSent, std::memory_order_release);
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
  // Takes over the input and its count in the connection's heldInput.
  Request(std::shared_ptr<Connection> c, uint32_t code, uint32_t capacity, std::vector<uint8_t> in)
      : conn_(std::move(c)), code_(code), capacity_(capacity), input_(std::move(in)) {}
  ~Request() override {
    complete(STATUS_CANCELLED, {});
    conn_->queue->heldInput.fetch_sub(input_.size(), std::memory_order_relaxed);
  }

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
  UniqueFd epollFd;         // the leader's: every socket, level-triggered
  UniqueFd standbyEpollFd;  // the standby's: the listener, the posted work and closes, edge-triggered
  std::shared_ptr<WorkQueue> queue = std::make_shared<WorkQueue>();
  std::unordered_map<uint64_t, std::shared_ptr<Connection>> connections;  // I/O thread
  std::vector<std::shared_ptr<Connection>> watched;  // served last first, with a page; I/O thread
  FileHandleId nextId = 1;
  // The I/O role, under roleMutex.
  std::mutex roleMutex;
  std::condition_variable roleCv;
  std::thread::id leader;
  bool inRequest = false;    // the leader is in the driver's request callback
  uint64_t requests = 0;     // request callbacks begun
  Clock::time_point requestStart{};
  std::atomic<uint64_t> passesBegun{0};  // the leader's passes over every socket, counted as they
  uint64_t passesEnded = 0;               // begin (before its epoll wait); the last one ended
  bool leaderAsleep = false;              // in the epoll wait of its pass
  bool ioStopped = false;    // the loop has ended; nobody leads any more
  std::atomic<bool> standbyAlert{false};  // the standby watches the leader: it wants to hear of passes
  std::condition_variable ioStoppedCv;
  std::thread threads[2];
  SpareDescriptor spare;
  Clock::time_point listenRestUntil{};  // set while the listener is not watched
  // Clients in the middle of their hello or a request, oldest first, with the time by which it
  // must be whole; an entry whose client has finished it since is stale. I/O thread.
  struct Unfinished {
    Clock::time_point due;
    FileHandleId id;
    uint32_t serial;
  };
  std::deque<Unfinished> unfinished;
  size_t unfinishedCount = 0;  // the entries that are not stale
  size_t maxUnfinished = kMinUnfinished;
  Clock::time_point lastPass{};  // I/O thread
  SpinEstimate idleEstimate;  // whether clients' next requests follow within kIdleSpin

  enum class Watch { Sleep, Lead, Stop };

  void threadMain(bool leading);
  bool waitToLead();  // false when the server stops
  Watch watchLeader();
  bool run();         // serves the sockets; true when another thread took over, false at the end
  bool leads();
  bool passDue() const;
  bool clientsPoll() const;
  std::shared_ptr<Connection> pollPages(SpinBudget& spin);
  int waitForEvents(epoll_event* events, int max, bool atOnce);
  void endPass();
  void setAsleep(bool asleep);
  void setAwake(bool awake);
  void watch(const std::shared_ptr<Connection>& c);
  void unwatch(const std::shared_ptr<Connection>& c);
  int waitLimitMs() const;
  bool acceptAll();  // false when a request held this thread so long that the other took over
  void watchListener(bool on);
  void keepSpare();
  void beginUnfinished(const std::shared_ptr<Connection>& c);
  void endUnfinished(Connection& c);
  void settle(const std::shared_ptr<Connection>& c);
  std::shared_ptr<Connection> liveUnfinished(const Unfinished& entry) const;
  bool dropOldestUnfinished(const Connection* keep);
  void dropLateClients();
  bool holdInput(const std::shared_ptr<Connection>& c, size_t bytes);
  void releaseInput(Connection& c);
  bool serveReadable(const std::shared_ptr<Connection>& c);
  enum class Parsed { More, Dropped, HandedOver };
  Parsed parse(const std::shared_ptr<Connection>& c);
  void serveWritable(const std::shared_ptr<Connection>& c);
  bool servePosted();
  bool readHello(Connection& c, const wire::OpenHello& hello);
  bool dispatch(const std::shared_ptr<Connection>& c);
  void drop(const std::shared_ptr<Connection>& c);
  void stopWatching(int fd);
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

  rlimit limit{};
  s.maxUnfinished = kMaxUnfinished;
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    s.maxUnfinished = std::clamp<size_t>(size_t(limit.rlim_cur) / 8, kMinUnfinished, kMaxUnfinished);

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
  s.standbyEpollFd.reset(::epoll_create1(EPOLL_CLOEXEC));
  bool ok = s.epollFd && s.standbyEpollFd;
  for (auto [fd, tag] : {std::pair{s.listenFd.get(), kListenTag}, std::pair{s.queue->wake.get(), kWakeTag}}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    ok = ok && ::epoll_ctl(s.epollFd.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
    ev.events = EPOLLIN | EPOLLET;
    ok = ok && ::epoll_ctl(s.standbyEpollFd.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  }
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
    s.queue->ring();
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
    {
      std::lock_guard lock(roleMutex);
      ioStopped = true;
      leader = {};
      ioStoppedCv.notify_all();
      roleCv.notify_all();
    }
    queue->ring();  // the standby may sleep in its epoll
    return;
  }
}

bool DeviceServer::Impl::leads() {
  std::lock_guard lock(roleMutex);
  return leader == std::this_thread::get_id();
}

bool DeviceServer::Impl::waitToLead() {
  const auto me = std::this_thread::get_id();
  for (;;) {
    {
      std::lock_guard lock(roleMutex);
      if (ioStopped) return false;
      if (leader == me) return true;
    }
    // Asleep until something that is not a request happens; requests are the leader's.
    epoll_event events[8];
    const int n = ::epoll_wait(standbyEpollFd.get(), events, 8, -1);
    if (n == 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0) std::this_thread::sleep_for(kTakeOver);  // cannot watch: look now and then
    switch (watchLeader()) {
      case Watch::Stop: return false;
      case Watch::Lead: return true;
      case Watch::Sleep: break;
    }
  }
}

// The leader serves what came at its next pass over the sockets, unless a request holds it: then
// the sockets pass to this thread once the request has held the leader for kTakeOver.
DeviceServer::Impl::Watch DeviceServer::Impl::watchLeader() {
  std::unique_lock lock(roleMutex);
  standbyAlert.store(true);
  // A pass that begins from now on sees what came, and serves it before any request: once it has
  // ended, or while the leader sleeps in it, there is nothing to do.
  const uint64_t begun = passesBegun.load();
  const auto passed = [&] { return passesEnded > begun || (leaderAsleep && passesBegun.load() > begun); };
  Watch result = Watch::Sleep;
  for (;;) {
    if (ioStopped) {
      result = Watch::Stop;
      break;
    }
    if (passed()) break;
    if (inRequest) {
      const uint64_t seen = requests;
      const auto deadline = requestStart + kTakeOver;
      roleCv.wait_until(lock, deadline, [&] { return ioStopped || passed() || requests != seen; });
      if (!ioStopped && !passed() && inRequest && requests == seen && Clock::now() >= deadline) {
        leader = std::this_thread::get_id();  // the same request still holds the leader
        inRequest = false;
        result = Watch::Lead;
        break;
      }
      continue;
    }
    roleCv.wait(lock, [&] { return ioStopped || passed() || inRequest; });
  }
  standbyAlert.store(false);
  return result;
}

bool DeviceServer::Impl::run() {
  epoll_event events[kMaxEvents];
  bool active = false;  // something was served since the last wait
  for (;;) {
    std::shared_ptr<Connection> next;
    int n = 0;
    {
      // Told how long the whole wait took, the estimate learns whether polling pays.
      SpinBudget spin(idleEstimate, active ? kIdleSpin : std::chrono::nanoseconds(0));
      const bool due = passDue();
      if (active && !due && clientsPoll()) next = pollPages(spin);
      if (!next) {
        spin.stop();
        n = waitForEvents(events, kMaxEvents, due);
      }
    }
    if (next) {
      if (!serveReadable(next)) return true;
      continue;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (listenRestUntil != Clock::time_point{} && Clock::now() >= listenRestUntil) watchListener(true);
    active = n > 0;
    // What is not a request first: a request that holds this thread must not hold up an open, a
    // close or a completion that came with it.
    bool request[kMaxEvents];
    for (int i = 0; i < n; ++i) {
      auto it = connections.find(events[i].data.u64);
      request[i] = it != connections.end() && it->second->phase != Phase::Hello &&
                   !(events[i].events & (EPOLLOUT | EPOLLRDHUP | EPOLLHUP | EPOLLERR));
    }
    for (bool requests : {false, true}) {
      for (int i = 0; i < n; ++i) {
        if (request[i] != requests) continue;
        uint64_t tag = events[i].data.u64;
        if (tag == kListenTag) {
          if (!acceptAll()) return true;
        } else if (tag == kWakeTag) {
          {
            std::lock_guard lock(queue->mutex);
            if (queue->stopped) return false;
          }
          if (!servePosted()) return true;
        } else if (auto it = connections.find(tag); it != connections.end()) {
          auto c = it->second;  // keeps it alive while served
          if (events[i].events & EPOLLOUT) {
            serveWritable(c);
          } else if (!serveReadable(c)) {
            // Held in a request meanwhile, the sockets passed to the other thread; what is left of
            // these events it is told again (level-triggered).
            return true;
          }
        }
      }
    }
    // After what came in this pass was read: a message completed just now is not late.
    dropLateClients();
    keepSpare();
    endPass();
  }
}

bool DeviceServer::Impl::passDue() const {
  return standbyAlert.load(std::memory_order_relaxed) || Clock::now() - lastPass >= kPassEvery;
}

// A client served last polled for its reply on another processor: it runs, and its next request
// may follow at once. A client asleep must be woken first, and one on this processor cannot run
// while this thread polls.
bool DeviceServer::Impl::clientsPoll() const {
  const int cpu = currentCpu();
  for (const auto& c : watched) {
    const ConnectionPage* p = c->shared();
    if (p->clientPolls.load(std::memory_order_relaxed) && (cpu < 0 || p->clientCpu.load(std::memory_order_relaxed) != cpu))
      return true;
  }
  return false;
}

// Polls the pages of the clients served last until one says its next request was sent, or the
// budget ends (or the standby wants the sockets looked at).
std::shared_ptr<Connection> DeviceServer::Impl::pollPages(SpinBudget& spin) {
  if (watched.empty()) return nullptr;
  setAwake(true);
  for (;;) {
    for (const auto& c : watched)
      if (c->requestSent()) return c;
    if (standbyAlert.load(std::memory_order_relaxed) || !spin.mayPoll()) return nullptr;
    cpuRelax();
  }
}

// One epoll pass: at once, or asleep until something comes or a deadline of the sockets is due.
int DeviceServer::Impl::waitForEvents(epoll_event* events, int max, bool atOnce) {
  const int limit = atOnce ? 0 : waitLimitMs();
  passesBegun.fetch_add(1);
  if (limit != 0) {
    setAwake(false);
    setAsleep(true);
  }
  const int n = ::epoll_wait(epollFd.get(), events, max, limit);
  if (limit != 0) {
    setAsleep(false);
    setAwake(true);
  }
  lastPass = Clock::now();
  return n;
}

void DeviceServer::Impl::setAsleep(bool asleep) {
  std::lock_guard lock(roleMutex);
  leaderAsleep = asleep;
  if (asleep && standbyAlert.load()) roleCv.notify_all();
}

// The leader has been through every socket once more.
void DeviceServer::Impl::endPass() {
  std::lock_guard lock(roleMutex);
  passesEnded = passesBegun.load();
  if (standbyAlert.load()) roleCv.notify_all();
}

void DeviceServer::Impl::setAwake(bool awake) {
  const int cpu = awake ? currentCpu() : -1;
  for (const auto& c : watched) {
    ConnectionPage* p = c->shared();
    if (awake) p->serverCpu.store(cpu, std::memory_order_relaxed);
    p->serverAwake.store(awake ? 1 : 0, std::memory_order_release);
  }
}

// The client just sent a request: its page goes first among the polled ones.
void DeviceServer::Impl::watch(const std::shared_ptr<Connection>& c) {
  if (!c->page) return;
  auto it = std::find(watched.begin(), watched.end(), c);
  if (it == watched.end()) {
    if (watched.size() == kWatched) {
      watched.back()->shared()->serverAwake.store(0, std::memory_order_release);
      watched.pop_back();
    }
    watched.insert(watched.begin(), c);
  } else {
    std::rotate(watched.begin(), it, it + 1);
  }
  c->shared()->serverCpu.store(currentCpu(), std::memory_order_relaxed);
  c->shared()->serverAwake.store(1, std::memory_order_release);
}

void DeviceServer::Impl::unwatch(const std::shared_ptr<Connection>& c) {
  watched.erase(std::remove(watched.begin(), watched.end(), c), watched.end());
}

// Until the next deadline of an unfinished message, the end of the listener's rest or the next
// attempt to make the spare descriptor again; -1 when none is due.
int DeviceServer::Impl::waitLimitMs() const {
  Clock::time_point next = Clock::time_point::max();
  if (!unfinished.empty()) next = unfinished.front().due;
  if (listenRestUntil != Clock::time_point{}) next = std::min(next, listenRestUntil);
  if (!spare.held()) next = std::min(next, lastPass + kListenRest);
  if (next == Clock::time_point::max()) return -1;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
  return int(std::clamp<decltype(ms)>(ms, 0, 60000));
}

bool DeviceServer::Impl::acceptAll() {
  // A batch a pass: a backlog that refills as fast as it is taken must not keep the clients already
  // taken from being served. The listener is reported again (level-triggered).
  for (int batch = 0; batch < kMaxEvents; ++batch) {
    UniqueFd fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors the waiting connection stays, and a level-triggered listener would be
      // reported again at once for as long: a client that has not finished its message gives
      // way, or the excess is taken and closed, or the listener rests.
      if (errno == EMFILE || errno == ENFILE) {
        if (dropOldestUnfinished(nullptr)) continue;
        if (spare.shedOne(listenFd.get())) continue;
        if (!spare.held()) watchListener(false);  // no spare descriptor to be had
      }
      return true;
    }
    if (!peerIsSameUser(fd.get())) continue;  // another user's process: refused and closed
    auto c = std::make_shared<Connection>(nextId++, std::move(fd), queue);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = c->id;
    if (::epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, c->fd.get(), &ev) != 0) continue;
    // The standby hears of the client's hello and its end, not of its requests.
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ::epoll_ctl(standbyEpollFd.get(), EPOLL_CTL_ADD, c->fd.get(), &ev);
    connections.emplace(c->id, c);
    beginUnfinished(c);
    // A client that waited in the backlog has usually said hello by now: read at once, it is not
    // the oldest unfinished one when the next connections make room.
    if (!serveReadable(c)) return false;
  }
  return true;
}

void DeviceServer::Impl::watchListener(bool on) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = kListenTag;
  ::epoll_ctl(epollFd.get(), on ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, listenFd.get(), &ev);
  listenRestUntil = on ? Clock::time_point{} : Clock::now() + kListenRest;
}

// The servers of a process share its descriptors: a slot this one freed to refuse a client may
// have gone to another, and the spare is made again once there is room.
void DeviceServer::Impl::keepSpare() {
  if (!spare.held()) spare.refill();
}

// The client has begun its hello or a request, which must be whole by the deadline. Past the
// bound of unfinished clients, the oldest one gives way.
void DeviceServer::Impl::beginUnfinished(const std::shared_ptr<Connection>& c) {
  if (c->unfinished) return;
  c->unfinished = true;
  ++c->unfinishedSerial;
  ++unfinishedCount;
  unfinished.push_back({Clock::now() + kMessageLimit, c->id, c->unfinishedSerial});
  if (unfinishedCount > maxUnfinished) dropOldestUnfinished(c.get());
}

void DeviceServer::Impl::endUnfinished(Connection& c) {
  if (!c.unfinished) return;
  c.unfinished = false;
  --unfinishedCount;
}

// After what came was read: a message begun and not whole is timed, a client with nothing begun
// is not.
void DeviceServer::Impl::settle(const std::shared_ptr<Connection>& c) {
  const bool begun = c->phase != Phase::Header || c->rxStart < c->rxEnd;
  if (!begun) return endUnfinished(*c);
  {
    std::lock_guard lock(c->mutex);
    if (c->dropped || c->closed) return;
  }
  beginUnfinished(c);
}

std::shared_ptr<Connection> DeviceServer::Impl::liveUnfinished(const Unfinished& entry) const {
  auto it = connections.find(entry.id);
  if (it == connections.end()) return nullptr;
  const auto& c = it->second;
  return c->unfinished && c->unfinishedSerial == entry.serial ? c : nullptr;
}

// Drops the client that has been in the middle of a message longest, other than `keep`; false
// when there is none.
bool DeviceServer::Impl::dropOldestUnfinished(const Connection* keep) {
  while (!unfinished.empty() && !liveUnfinished(unfinished.front())) unfinished.pop_front();
  for (const Unfinished& entry : unfinished) {
    auto c = liveUnfinished(entry);
    if (!c || c.get() == keep) continue;
    drop(c);
    return true;
  }
  return false;
}

// A client whose hello or request is not whole by its deadline is dropped.
void DeviceServer::Impl::dropLateClients() {
  const auto now = Clock::now();
  while (!unfinished.empty() && unfinished.front().due <= now) {
    auto c = liveUnfinished(unfinished.front());
    unfinished.pop_front();
    if (c) drop(c);
  }
}

// Counts `bytes` more of the client's input; when the server's bound would be passed, clients in
// the middle of a message give way first. False when there is no room: the client is dropped.
bool DeviceServer::Impl::holdInput(const std::shared_ptr<Connection>& c, size_t bytes) {
  while (queue->heldInput.load(std::memory_order_relaxed) + bytes > kMaxHeldInput)
    if (!dropOldestUnfinished(c.get())) {
      drop(c);
      return false;
    }
  queue->heldInput.fetch_add(bytes, std::memory_order_relaxed);
  return true;
}

void DeviceServer::Impl::releaseInput(Connection& c) {
  queue->heldInput.fetch_sub(c.input.size(), std::memory_order_relaxed);
  c.input = {};
}

// Receives what has come and serves every whole message in it. One receive takes a request's
// header and input together; the socket is read again only when the receive filled what was
// asked, and otherwise epoll (or the client's page) tells when more comes. False when a request
// held this thread so long that the other took the sockets over.
bool DeviceServer::Impl::serveReadable(const std::shared_ptr<Connection>& c) {
  const int fd = c->fd.get();
  for (;;) {
    uint8_t* dst;
    size_t asked;
    if (c->phase == Phase::Input) {
      // The input grows by what waits in the socket, never by what the header announced.
      int waiting = 0;
      if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) waiting = 1;  // its end, or an error
      asked = std::min(c->request.inputLength - c->input.size(), size_t(waiting));
      if (!holdInput(c, asked)) return true;
      const size_t want = c->input.size() + asked;
      if (want > c->input.capacity())
        c->input.reserve(std::min<size_t>(c->request.inputLength, std::max(want, 2 * c->input.capacity())));
      c->input.resize(want);
      dst = c->input.data() + want - asked;
    } else {
      if (c->rxStart > 0) {  // what is left of the last receive goes to the front
        std::memmove(c->rx, c->rx + c->rxStart, c->rxEnd - c->rxStart);
        c->rxEnd -= c->rxStart;
        c->rxStart = 0;
      }
      dst = c->rx + c->rxEnd;
      asked = sizeof c->rx - c->rxEnd;
    }
    ssize_t n = ::recv(fd, dst, asked, 0);
    if (c->phase == Phase::Input && size_t(std::max<ssize_t>(n, 0)) < asked) {  // what did not come
      const size_t missed = asked - size_t(std::max<ssize_t>(n, 0));
      c->input.resize(c->input.size() - missed);
      queue->heldInput.fetch_sub(missed, std::memory_order_relaxed);
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The page announced more than there was: it is believed again only for the next request.
      if (const ConnectionPage* p = c->shared()) c->requestsRead = p->requestsSent.load(std::memory_order_acquire);
      settle(c);
      return true;
    }
    if (n <= 0) {  // end of stream or error
      drop(c);
      return true;
    }
    if (c->phase == Phase::Input) {
      if (c->input.size() == c->request.inputLength) {
        c->phase = Phase::Header;
        if (!dispatch(c)) return false;
      }
    } else {
      c->rxEnd += size_t(n);
    }
    switch (parse(c)) {
      case Parsed::Dropped: return true;
      case Parsed::HandedOver: return false;
      case Parsed::More: break;
    }
    if (size_t(n) < asked) {
      settle(c);
      return true;
    }
  }
}

// Serves the whole messages read ahead; a malformed one drops the client.
DeviceServer::Impl::Parsed DeviceServer::Impl::parse(const std::shared_ptr<Connection>& c) {
  while (c->phase != Phase::Input && c->rxStart < c->rxEnd) {
    const size_t left = c->rxEnd - c->rxStart;
    const uint8_t* at = c->rx + c->rxStart;
    if (c->phase == Phase::Hello) {
      wire::OpenHello hello;
      if (left < sizeof hello) break;
      std::memcpy(&hello, at, sizeof hello);
      c->rxStart += sizeof hello;
      if (!readHello(*c, hello)) {
        drop(c);
        return Parsed::Dropped;
      }
      endUnfinished(*c);
      continue;
    }
    {
      // A synchronous client never sends while its request is in flight, nor before it has read
      // the whole reply (whose rest would otherwise be overwritten by the next one).
      std::unique_lock lock(c->mutex);
      bool early = c->inFlight || !c->outPending.empty();
      lock.unlock();
      if (early) {
        drop(c);
        return Parsed::Dropped;
      }
    }
    if (left < sizeof c->request) break;
    std::memcpy(&c->request, at, sizeof c->request);
    c->rxStart += sizeof c->request;
    if (c->request.magic != wire::kRequestMagic || c->request.inputLength > kMaxRequestBytes ||
        c->request.outputCapacity > kMaxRequestBytes) {
      drop(c);
      return Parsed::Dropped;
    }
    const size_t have = std::min<size_t>(c->request.inputLength, c->rxEnd - c->rxStart);
    if (!holdInput(c, have)) return Parsed::Dropped;
    c->input.assign(c->rx + c->rxStart, c->rx + c->rxStart + have);
    c->rxStart += have;
    if (have < c->request.inputLength) {
      c->phase = Phase::Input;  // the rest is received straight into the input
      break;
    }
    const bool more = c->readAhead();  // looked at while the connection is still this thread's
    if (!dispatch(c)) {
      // What was read ahead is the new leader's: it hears of it through the posted work.
      if (more) queue->post(c);
      return Parsed::HandedOver;
    }
  }
  if (c->rxStart == c->rxEnd) c->rxStart = c->rxEnd = 0;
  return Parsed::More;
}

bool DeviceServer::Impl::readHello(Connection& c, const wire::OpenHello& hello) {
  if (hello.magic != wire::kOpenMagic || hello.version != wire::kVersion) return false;
  NTSTATUS status = callbacks.onOpen ? callbacks.onOpen(c.id) : STATUS_SUCCESS;
  c.opened = NT_SUCCESS(status);
  wire::OpenReply reply{wire::kOpenMagic, status};
  UniqueFd pageFd;
  if (c.opened) {
    std::lock_guard lock(c.mutex);
    c.page = createConnectionPage(&pageFd);  // a client without one waits on the socket alone
  }
  // The first bytes on a fresh socket always fit its buffer.
  bool sent = sendFirstWithFd(c.fd.get(), &reply, sizeof reply, pageFd.get());
  c.phase = Phase::Header;
  epoll_event ev{};
  ev.events = EPOLLRDHUP | EPOLLET;
  ev.data.u64 = c.id;
  ::epoll_ctl(standbyEpollFd.get(), EPOLL_CTL_MOD, c.fd.get(), &ev);
  return sent && c.opened;
}

// Hands the request to the driver. False when it held this thread so long that the other took
// the sockets over.
bool DeviceServer::Impl::dispatch(const std::shared_ptr<Connection>& c) {
  c->phase = Phase::Header;
  endUnfinished(*c);
  ++c->requestsRead;
  {
    std::lock_guard lock(c->mutex);
    c->inFlight = true;
  }
  watch(c);
  auto request = std::make_unique<Request>(c, c->request.code, c->request.outputCapacity,
                                           std::move(c->input));
  c->input = {};
  if (!callbacks.onRequest) {
    request->complete(STATUS_INVALID_DEVICE_REQUEST, {});
    return true;
  }
  {
    std::lock_guard lock(roleMutex);
    inRequest = true;
    ++requests;
    requestStart = Clock::now();
    if (standbyAlert.load()) roleCv.notify_all();
  }
  callbacks.onRequest(std::move(request));
  std::lock_guard lock(roleMutex);
  if (leader != std::this_thread::get_id()) return false;
  inRequest = false;
  return true;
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
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.u64 = c->id;
  ::epoll_ctl(epollFd.get(), EPOLL_CTL_MOD, c->fd.get(), &ev);
}

// False when a request held this thread so long that the other took the sockets over.
bool DeviceServer::Impl::servePosted() {
  uint64_t count;
  [[maybe_unused]] ssize_t r = ::read(queue->wake.get(), &count, sizeof count);
  std::vector<std::shared_ptr<Connection>> work;
  {
    std::lock_guard lock(queue->mutex);
    work.swap(queue->posted);
  }
  for (size_t i = 0; i < work.size(); ++i) {
    const auto& c = work[i];
    std::unique_lock lock(c->mutex);
    if (c->closed) continue;
    if (c->dropped) {
      if (!c->inFlight) finishClose(c, lock);
      continue;
    }
    if (!c->outPending.empty()) {
      // Still heard: a client that sends before it has read the whole reply is dropped.
      epoll_event ev{};
      ev.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
      ev.data.u64 = c->id;
      ::epoll_ctl(epollFd.get(), EPOLL_CTL_MOD, c->fd.get(), &ev);
    }
    lock.unlock();
    if (!c->readAhead()) continue;
    switch (parse(c)) {
      case Parsed::HandedOver:
        for (size_t j = i + 1; j < work.size(); ++j) queue->post(work[j]);  // the new leader's
        return false;
      case Parsed::More: settle(c); break;
      case Parsed::Dropped: break;
    }
  }
  return true;
}

// Disconnects a client; its close is reported once no request of it is in flight any more.
void DeviceServer::Impl::drop(const std::shared_ptr<Connection>& c) {
  unwatch(c);
  endUnfinished(*c);
  releaseInput(*c);
  std::unique_lock lock(c->mutex);
  if (c->closed) return;
  c->dropped = true;
  stopWatching(c->fd.get());
  ::shutdown(c->fd.get(), SHUT_RDWR);
  if (!c->inFlight) return finishClose(c, lock);
  // Its request may wait in the driver's queue behind other clients' slow ones: withdrawn now,
  // its completion then brings the close.
  lock.unlock();
  if (c->opened && callbacks.onCleanup) callbacks.onCleanup(c->id);
}

// Neither thread hears of the socket any more (its own shutdown included).
void DeviceServer::Impl::stopWatching(int fd) {
  ::epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, fd, nullptr);
  ::epoll_ctl(standbyEpollFd.get(), EPOLL_CTL_DEL, fd, nullptr);
}

void DeviceServer::Impl::finishClose(const std::shared_ptr<Connection>& c,
                                     std::unique_lock<std::mutex>& lock) {
  endUnfinished(*c);
  releaseInput(*c);
  stopWatching(c->fd.get());
  c->closed = true;
  c->fd.reset();
  c->outPending = {};
  lock.unlock();
  unwatch(c);
  bool opened = c->opened;
  connections.erase(c->id);
  if (opened && callbacks.onClose) callbacks.onClose(c->id);
}

void DeviceServer::Impl::closeAllAtExit() {
  watched.clear();
  auto all = std::move(connections);
  connections.clear();
  std::vector<std::pair<FileHandleId, std::shared_ptr<Connection>>> sorted(all.begin(), all.end());
  std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [id, c] : sorted) {
    releaseInput(*c);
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
