// Server side of a device endpoint: two I/O threads (device_io_roles.h) that accept clients,
// read their requests off the socket or out of the rings of the memory each connection shares
// with the server (device_request_reader.cpp, device_ring_path.h) and hand them to the driver;
// completions may come from any thread (device_connection.h).
//
// A request through the socket costs the I/O thread one receive of header and input together and
// one send of the reply; through the ring, while both sides are awake, no system call at all.
// After it has served a request, the leading thread polls the rings of the clients it served last
// for a short while, and only then sleeps in epoll, the rings saying so.
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <stdexcept>

#include "platform/device_paths.h"
#include "platform/device_server_impl.h"
#include "platform/disk_file.h"
#include "platform/unix_socket.h"

namespace platform {

namespace {

constexpr uint64_t kListenTag = 0;
constexpr uint64_t kWakeTag = ~uint64_t(0);
// Without a spare descriptor, the listener rests this long instead of being reported at once again.
constexpr auto kListenRest = std::chrono::milliseconds(100);
// While requests come through the rings, the leader still looks at every socket this often.
constexpr auto kPassEvery = std::chrono::milliseconds(1);
constexpr unsigned kTurnsPerClockRead = 8;
// Events taken from epoll at once, and connections accepted at once.
constexpr int kMaxEvents = 64;

// Written whole under a temporary name, then renamed into place. The temporary file is made
// afresh and never opened through a link, so whatever was planted under its name is not written.
bool writeClassFile(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  ::unlink(tmp.c_str());
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return false;
  const bool written = writeAll(fd.get(), text);
  fd.reset();
  if (written && std::rename(tmp.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmp.c_str());
  return false;
}

}  // namespace

DeviceServer::DeviceServer(const Guid& interfaceGuid, const Guid& setupClass, unsigned instance,
                           DeviceServerCallbacks callbacks)
    : impl_(std::make_unique<Impl>()) {
  Impl& s = *impl_;
  s.callbacks = std::move(callbacks);
  s.dir = deviceInterfaceDir(interfaceGuid, true);
  s.socketPath = s.dir + "/" + deviceSocketName(instance);
  s.classPath = s.dir + "/" + deviceClassName(instance);
  if (!s.queue->wake) throw std::runtime_error("eventfd failed");

  s.maxUnfinished = Impl::unfinishedBound();

  s.listenFd = listenUnix(s.socketPath, &s.socketInode);
  // The setup class is in place before the endpoint accepts, so a lister never sees one without it.
  if (!writeClassFile(s.classPath, toString(setupClass) + "\n")) {
    unlinkIfSame(s.socketPath, s.socketInode);
    throw std::runtime_error("cannot write " + s.classPath);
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
  s.roles.waitStopped();  // the standby takes over from a leader held in a request, and sees the stop
  s.closeAllAtExit();
  for (auto& t : s.threads) t.join();  // a thread still in a request finishes it first
}

const std::string& DeviceServer::path() const { return impl_->socketPath; }

void DeviceServer::Impl::threadMain(bool leading) {
  if (leading) roles.takeLead();
  while (waitToLead()) {
    if (run()) continue;
    roles.stop();
    queue->ring();  // the standby may sleep in its epoll
    return;
  }
}

bool DeviceServer::Impl::waitToLead() {
  for (;;) {
    if (roles.stopped()) return false;
    if (roles.leads()) return true;
    // Asleep until something that is not a request happens; requests are the leader's.
    epoll_event events[8];
    const int n = ::epoll_wait(standbyEpollFd.get(), events, 8, -1);
    if (n == 0 || (n < 0 && errno == EINTR)) continue;
    if (n < 0) std::this_thread::sleep_for(serving::kTakeOver);  // cannot watch: look now and then
    switch (roles.watchLeader()) {
      case serving::IoRoles::Watch::Stop: return false;
      case serving::IoRoles::Watch::Lead: return true;
      case serving::IoRoles::Watch::Sleep: break;
    }
  }
}

bool DeviceServer::Impl::run() {
  epoll_event events[kMaxEvents];
  bool active = false;  // something was served since the last wait
  for (;;) {
    std::shared_ptr<Connection> next;
    int n = 0;
    const bool due = passDue();
    if (!due) next = rings.ready();
    bool here = false;
    if (!next && active && !due && rings.clientsPoll(&here)) {
      // Told how long the whole wait took, the estimate learns whether polling pays. When the
      // next request comes is the client's to say: no least share here, or a server polled for a
      // client that pauses between requests (on a busy machine, for a whole time slice).
      SpinBudget spin(idleEstimate, kIdleSpin);
      next = rings.poll(spin, roles.alertFlag(), here);
      if (!next) {
        spin.stop();
        n = waitForEvents(events, kMaxEvents, false);
      }
    } else if (!next) {
      n = waitForEvents(events, kMaxEvents, due);
    }
    if (next) {
      if (serveRing(next) == Parsed::HandedOver) return true;
      serving::RingWatch::giveWayTo(*next);
      active = true;
      continue;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // Woken by a kick, most likely: the request in the ring before anything else, the kick itself
    // is read after the reply.
    if (n > 0) {
      if (auto c = rings.ready()) {
        if (serveRing(c) == Parsed::HandedOver) return true;
        serving::RingWatch::giveWayTo(*c);
      }
    }
    if (listenRestUntil != Clock::time_point{} && Clock::now() >= listenRestUntil) watchListener(true);
    active = n > 0;
    // What is not a request first: a request that holds this thread must not hold up an open, a
    // close or a completion that came with it.
    bool request[kMaxEvents];
    for (int i = 0; i < n; ++i) {
      auto it = connections.find(events[i].data.u64);
      request[i] = it != connections.end() && it->second->phase != serving::Phase::Hello &&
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
    roles.endPass();
  }
}

// The clock is read every kTurnsPerClockRead turns: turns that serve the rings back to back come
// microseconds apart.
bool DeviceServer::Impl::passDue() {
  if (roles.alert()) return true;
  if (++turns % kTurnsPerClockRead != 0) return false;
  return Clock::now() - lastPass >= kPassEvery;
}

// One epoll pass: at once, or asleep until something comes or a deadline of the sockets is due.
// Asleep, the watched rings say so, and a request put there meanwhile keeps the thread awake.
int DeviceServer::Impl::waitForEvents(epoll_event* events, int max, bool atOnce) {
  const int limit = atOnce ? 0 : waitLimitMs();
  roles.beginPass();
  if (limit != 0 && rings.sleeping()) {
    rings.awake();
    lastPass = Clock::now();
    return 0;
  }
  if (limit != 0) roles.setAsleep(true);
  const int n = ::epoll_wait(epollFd.get(), events, max, limit);
  if (limit != 0) {
    roles.setAsleep(false);
    rings.awake();
  }
  lastPass = Clock::now();
  return n;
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

// Disconnects a client; its close is reported once no request of it is in flight any more.
void DeviceServer::Impl::drop(const std::shared_ptr<Connection>& c) {
  rings.unwatch(c);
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
  rings.unwatch(c);
  bool opened = c->opened;
  connections.erase(c->id);
  if (opened && callbacks.onClose) callbacks.onClose(c->id);
}

void DeviceServer::Impl::closeAllAtExit() {
  rings.clear();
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
