// Receiving side of the window channel. Everything runs on the thread that calls servePending():
// the listening socket and the senders sit in one epoll set whose descriptor is the pollable one.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "platform/unix_socket.h"
#include "platform/window_channel.h"
#include "platform/window_name.h"
#include "platform/window_wire.h"

namespace platform {

namespace {

constexpr uint64_t kListenTag = 0;

struct Sender {
  uint64_t id;
  UniqueFd fd;
  uint8_t head[sizeof(wire::CopyDataHeader)]{};
  size_t got = 0;
  bool haveHeader = false;
  wire::CopyDataHeader header{};
  std::vector<uint8_t> data;
};

}  // namespace

struct WindowReceiver::Impl {
  Handler handler;
  std::string path;
  ino_t inode = 0;
  UniqueFd listenFd;
  UniqueFd epollFd;
  std::unordered_map<uint64_t, std::unique_ptr<Sender>> senders;
  uint64_t nextId = 1;

  bool watch(int fd, uint64_t tag) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = tag;
    return ::epoll_ctl(epollFd.get(), EPOLL_CTL_ADD, fd, &ev) == 0;
  }
  void acceptAll();
  void serve(uint64_t id);
  void drop(uint64_t id);
};

WindowReceiver::WindowReceiver(const std::string& title, Handler handler)
    : impl_(std::make_unique<Impl>()) {
  Impl& r = *impl_;
  r.handler = std::move(handler);
  auto path = windowEndpointPath(title, true);
  if (!path) throw std::runtime_error("window title too long");
  r.path = *path;
  r.epollFd.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!r.epollFd) throw std::runtime_error("epoll_create1 failed");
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
  for (int i = 0; i < n; ++i) {
    if (events[i].data.u64 == kListenTag)
      impl_->acceptAll();
    else
      impl_->serve(events[i].data.u64);  // looked up again: a handler may have served others
  }
}

void WindowReceiver::Impl::acceptAll() {
  for (;;) {
    UniqueFd fd(::accept4(listenFd.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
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

void WindowReceiver::Impl::drop(uint64_t id) {
  auto it = senders.find(id);
  if (it == senders.end()) return;
  ::epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, it->second->fd.get(), nullptr);
  senders.erase(it);
}

void WindowReceiver::Impl::serve(uint64_t id) {
  auto it = senders.find(id);
  if (it == senders.end()) return;
  Sender& s = *it->second;
  for (;;) {
    size_t want = s.haveHeader ? s.header.byteCount : sizeof s.head;
    uint8_t* dst = s.haveHeader ? s.data.data() : s.head;
    if (s.got < want) {
      ssize_t n = ::recv(s.fd.get(), dst + s.got, want - s.got, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n <= 0) return drop(id);
      s.got += size_t(n);
      if (s.got < want) continue;
    }
    if (!s.haveHeader) {
      std::memcpy(&s.header, s.head, sizeof s.header);
      if (s.header.magic != wire::kCopyDataMagic || s.header.byteCount > kMaxCopyDataBytes)
        return drop(id);
      s.haveHeader = true;
      s.got = 0;
      s.data.assign(s.header.byteCount, 0);
      continue;
    }
    break;
  }

  // The handler may run an event loop of its own (a modal dialog) that serves other senders;
  // this one is out of the set meanwhile, so it is not served twice.
  ::epoll_ctl(epollFd.get(), EPOLL_CTL_DEL, s.fd.get(), nullptr);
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
