// Receiving side of the window channel. Everything runs on the thread that calls servePending():
// the listening socket, the senders and a timer sit in one epoll set whose descriptor is the
// pollable one.
//
// A message's bytes are held as they arrive, not as its header announces them, within a bound for
// all senders; past it, the sender whose message has been unfinished longest gives way.
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/spare_descriptor.h"
#include "platform/unix_socket.h"
#include "platform/window_channel.h"
#include "platform/window_name.h"
#include "platform/window_wire.h"

namespace platform {

namespace {

constexpr uint64_t kListenTag = 0;
constexpr uint64_t kTimerTag = ~uint64_t(0);
// A sender writes its whole message at once; one that stops in the middle only holds a descriptor.
constexpr auto kMessageLimit = std::chrono::seconds(2);
// Without a spare descriptor, the listener rests this long instead of being reported at once again;
// the spare is tried again as often.
constexpr auto kListenRest = std::chrono::milliseconds(100);
// Bytes of unfinished messages held for all senders at most.
constexpr size_t kMaxHeldBytes = size_t(1) << 20;

using Clock = std::chrono::steady_clock;

struct Sender {
  uint64_t id;
  UniqueFd fd;
  uint8_t head[sizeof(wire::CopyDataHeader)]{};
  size_t got = 0;  // of the header
  bool haveHeader = false;
  wire::CopyDataHeader header{};
  std::vector<uint8_t> data;  // what has come of the message, counted in heldBytes
  uint64_t messages = 0;       // messages begun
  uint64_t timedMessage = 0;   // the last message given a deadline

  bool inMessage() const { return got > 0 || haveHeader; }
};

// The time by which the sender's message `message` must be complete.
struct MessageDeadline {
  Clock::time_point at;
  uint64_t id;
  uint64_t message;
};

}  // namespace

struct WindowReceiver::Impl {
  Handler handler;
  std::string path;
  ino_t inode = 0;
  UniqueFd listenFd;
  UniqueFd epollFd;
  UniqueFd timerFd;  // armed for the next deadline or the end of the listener's rest
  std::unordered_map<uint64_t, std::unique_ptr<Sender>> senders;
  uint64_t nextId = 1;
  SpareDescriptor spare;
  Clock::time_point listenRestUntil{};  // set while the listener is not watched
  std::deque<MessageDeadline> deadlines;  // of messages left incomplete, in the order they were
  Clock::time_point timerDue = Clock::time_point::max();  // max: not armed
  Clock::time_point spareRetry{};  // set while the spare descriptor is missing
  size_t heldBytes = 0;

  bool watch(int fd, uint64_t tag) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    return ::epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  }
  void acceptAll();
  void restListener();
  void serve(uint64_t id);
  bool hold(uint64_t id, size_t bytes);
  void release(Sender& s);
  bool late(const MessageDeadline& due) const;
  void drop(uint64_t id);
  void keepSpare();
  void handleTimeouts(bool timerFired);
  void armTimer();
};

WindowReceiver::WindowReceiver(const std::string& title, Handler handler)
    : impl_(std::make_unique<Impl>()) {
  Impl& r = *impl_;
  r.handler = std::move(handler);
  auto path = windowEndpointPath(title, true);
  if (!path) throw std::runtime_error("window title too long");
  r.path = *path;
  r.epollFd.reset(::epoll_create1(EPOLL_CLOEXEC));
  r.timerFd.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!r.epollFd || !r.timerFd || !r.watch(r.timerFd.get(), kTimerTag))
    throw std::runtime_error("cannot make the window's event set");
  r.listenFd = listenUnix(r.path, &r.inode);  // refuses a title a live receiver holds
  if (::listen(r.listenFd.get(), SOMAXCONN) != 0 || !r.watch(r.listenFd.get(), kListenTag)) {
    unlinkIfSame(r.path, r.inode);
    throw std::runtime_error("cannot publish window " + r.path);
  }
}

WindowReceiver::~WindowReceiver() {
  unlinkIfSame(impl_->path, impl_->inode);
  ::rmdir(impl_->path.substr(0, impl_->path.rfind('/')).c_str());  // fails while another uses it
}

int WindowReceiver::pollFd() const { return impl_->epollFd.get(); }

void WindowReceiver::servePending() {
  epoll_event events[32];
  int n = ::epoll_wait(impl_->epollFd.get(), events, 32, 0);
  bool timerFired = false;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kListenTag)
      impl_->acceptAll();
    else if (events[i].data.u64 == kTimerTag)
      timerFired = true;
    else
      impl_->serve(events[i].data.u64);  // looked up again: a handler may have served others
  }
  impl_->keepSpare();
  impl_->handleTimeouts(timerFired);
}

void WindowReceiver::Impl::acceptAll() {
  for (;;) {
    UniqueFd fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors the waiting connections stay, and the listener would be reported again
      // at once for as long: the excess is taken and closed, or the listener rests.
      if (errno == EMFILE || errno == ENFILE) {
        if (spare.shedOne(listenFd.get())) continue;
        if (!spare.held()) restListener();
      }
      return;
    }
    if (!peerIsSameUser(fd.get())) continue;  // another user's process: refused and closed
    auto s = std::make_unique<Sender>();
    s->id = nextId++;
    s->fd = std::move(fd);
    if (!watch(s->fd.get(), s->id)) continue;
    senders.emplace(s->id, std::move(s));
  }
}

void WindowReceiver::Impl::restListener() {
  ::epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, listenFd.get(), nullptr);
  listenRestUntil = Clock::now() + kListenRest;
}

// Another thread may have taken the slot the spare freed to refuse a sender: it is made again
// once there is room.
void WindowReceiver::Impl::keepSpare() {
  if (spare.held()) {
    spareRetry = {};
    return;
  }
  if (spareRetry != Clock::time_point{} && Clock::now() < spareRetry) return;
  spare.refill();
  spareRetry = spare.held() ? Clock::time_point{} : Clock::now() + kListenRest;
}

// Ends the listener's rest when it is over, and drops every sender whose message did not come
// whole in time; then arms the timer for what is due next.
void WindowReceiver::Impl::handleTimeouts(bool timerFired) {
  if (timerFired) {
    uint64_t expirations;
    [[maybe_unused]] ssize_t r = ::read(timerFd.get(), &expirations, sizeof expirations);
    timerDue = Clock::time_point::max();
  }
  if (deadlines.empty() && listenRestUntil == Clock::time_point{} && spareRetry == Clock::time_point{} &&
      timerDue == Clock::time_point::max())
    return;  // nothing timed: the usual case
  const Clock::time_point now = Clock::now();
  if (listenRestUntil != Clock::time_point{} && now >= listenRestUntil) {
    listenRestUntil = {};
    watch(listenFd.get(), kListenTag);
  }
  while (!deadlines.empty() && deadlines.front().at <= now) {
    const MessageDeadline due = deadlines.front();
    deadlines.pop_front();
    if (!late(due)) continue;
    serve(due.id);  // what came meanwhile and was not read yet counts
    if (late(due)) drop(due.id);
  }
  armTimer();
}

// Whether the message of that deadline is still unfinished.
bool WindowReceiver::Impl::late(const MessageDeadline& due) const {
  auto it = senders.find(due.id);
  return it != senders.end() && it->second->messages == due.message && it->second->inMessage();
}

void WindowReceiver::Impl::armTimer() {
  Clock::time_point next = Clock::time_point::max();
  if (!deadlines.empty()) next = deadlines.front().at;
  if (listenRestUntil != Clock::time_point{}) next = std::min(next, listenRestUntil);
  if (spareRetry != Clock::time_point{}) next = std::min(next, spareRetry);
  if (next == timerDue) return;
  timerDue = next;
  itimerspec spec{};  // all zero disarms
  if (next != Clock::time_point::max()) {
    // The steady clock is CLOCK_MONOTONIC; an instant of 0 would disarm.
    const int64_t ns = std::max<int64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(next.time_since_epoch()).count(), 1);
    spec.it_value.tv_sec = ns / 1'000'000'000;
    spec.it_value.tv_nsec = ns % 1'000'000'000;
  }
  ::timerfd_settime(timerFd.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
}

void WindowReceiver::Impl::drop(uint64_t id) {
  auto it = senders.find(id);
  if (it == senders.end()) return;
  release(*it->second);
  ::epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, it->second->fd.get(), nullptr);
  senders.erase(it);
}

// Counts `bytes` more of the sender's message; past the bound, the senders whose messages have
// been unfinished longest give way. False when there is no room: the sender is dropped.
bool WindowReceiver::Impl::hold(uint64_t id, size_t bytes) {
  while (heldBytes + bytes > kMaxHeldBytes) {
    auto oldest = std::find_if(deadlines.begin(), deadlines.end(),
                               [&](const MessageDeadline& d) { return d.id != id && late(d); });
    if (oldest == deadlines.end()) {
      drop(id);
      return false;
    }
    drop(oldest->id);
  }
  heldBytes += bytes;
  return true;
}

void WindowReceiver::Impl::release(Sender& s) {
  heldBytes -= s.data.size();
  s.data = {};
}

void WindowReceiver::Impl::serve(uint64_t id) {
  auto it = senders.find(id);
  if (it == senders.end()) return;
  Sender& s = *it->second;
  while (!s.haveHeader || s.data.size() < s.header.byteCount) {
    uint8_t* dst;
    size_t asked;
    if (!s.haveHeader) {
      dst = s.head + s.got;
      asked = sizeof s.head - s.got;
    } else {
      // The message grows by what waits in the socket, never by what its header announced.
      int waiting = 0;
      if (::ioctl(s.fd.get(), FIONREAD, &waiting) != 0 || waiting <= 0) waiting = 1;  // its end, or an error
      asked = std::min(size_t(s.header.byteCount) - s.data.size(), size_t(waiting));
      if (!hold(id, asked)) return;
      s.data.resize(s.data.size() + asked);
      dst = s.data.data() + s.data.size() - asked;
    }
    ssize_t n = ::recv(s.fd.get(), dst, asked, 0);
    if (s.haveHeader && size_t(std::max<ssize_t>(n, 0)) < asked) {  // what did not come
      const size_t missed = asked - size_t(std::max<ssize_t>(n, 0));
      s.data.resize(s.data.size() - missed);
      heldBytes -= missed;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Left in the middle of a message: it has to come whole within the limit.
      if (s.inMessage() && s.timedMessage != s.messages) {
        s.timedMessage = s.messages;
        deadlines.push_back({Clock::now() + kMessageLimit, id, s.messages});
      }
      return;
    }
    if (n <= 0) return drop(id);
    if (!s.inMessage()) ++s.messages;
    if (s.haveHeader) continue;
    s.got += size_t(n);
    if (s.got < sizeof s.head) continue;
    std::memcpy(&s.header, s.head, sizeof s.header);
    if (s.header.magic != wire::kCopyDataMagic || s.header.byteCount > kMaxCopyDataBytes) return drop(id);
    s.haveHeader = true;
    s.got = 0;
  }

  // The handler may run an event loop of its own (a modal dialog) that serves other senders;
  // this one is out of the set meanwhile, so it is not served twice.
  ::epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, s.fd.get(), nullptr);
  heldBytes -= s.data.size();  // the handler's now
  std::vector<uint8_t> data = std::move(s.data);
  uint32_t code = s.header.dataCode;
  s.data = {};
  s.haveHeader = false;
  s.got = 0;
  intptr_t result = handler ? handler(code, data) : 0;

  it = senders.find(id);
  if (it == senders.end()) return;
  wire::CopyDataResult reply{wire::kResultMagic, 0, int64_t(result)};
  // The sender waits for exactly this, so its socket buffer has room.
  if (::send(it->second->fd.get(), &reply, sizeof reply, MSG_NOSIGNAL | MSG_DONTWAIT) !=
          ssize_t(sizeof reply) ||
      !watch(it->second->fd.get(), id))
    senders.erase(it);
}

}  // namespace platform
