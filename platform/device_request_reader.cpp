// Requests as the leading I/O thread reads them: off a client's socket, where one receive takes a
// request's header and input together, or out of its ring, copied once and checked; and handed to
// the driver. A client that sends nonsense, or a second request while one is in flight, is dropped.
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/device_server_impl.h"
#include "platform/unix_socket.h"

namespace platform {

using serving::Phase;

namespace {
// Two receives take a request whose bytes have come (what was read ahead, then the rest of its
// input), or a few dozen kicks.
constexpr int kReceivesPerPass = 2;
}  // namespace

// Receives what has come and serves every whole message in it. The socket is read again only when
// the receive filled what was asked, and at most kReceivesPerPass times: a client that sends
// without end (kicks need no reply) must not keep the others waiting. Otherwise epoll tells when
// more comes, or that more waits (level-triggered). False when a request held this thread so long
// that the other took the sockets over.
bool DeviceServer::Impl::serveReadable(const std::shared_ptr<Connection>& c) {
  const int fd = c->fd.get();
  for (int receives = 0;; ++receives) {
    if (receives == kReceivesPerPass) {
      settle(c);
      return true;
    }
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
        if (!dispatch(c, false)) return false;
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

// Serves the whole messages read ahead, and the ring the client kicked for; a malformed message
// drops the client.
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
    if (left < sizeof c->request) break;
    std::memcpy(&c->request, at, sizeof c->request);
    c->rxStart += sizeof c->request;
    if (c->request.magic == wire::kKickMagic) {
      if (c->request.code != 0 || c->request.inputLength != 0 || c->request.outputCapacity != 0) {
        drop(c);
        return Parsed::Dropped;
      }
      c->kicked = true;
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
      // A request in its ring waits until this one is whole: until then the ring is not watched,
      // or the thread would come back to it without end.
      rings.unwatch(c);
      break;
    }
    const bool more = c->readAhead();  // looked at while the connection is still this thread's
    if (!dispatch(c, false)) {
      // What was read ahead is the new leader's: it hears of it through the posted work.
      if (more) queue->post(c);
      return Parsed::HandedOver;
    }
  }
  if (c->rxStart == c->rxEnd) c->rxStart = c->rxEnd = 0;
  if (std::exchange(c->kicked, false)) return serveRing(c);
  return Parsed::More;
}

// Takes the request waiting in the client's ring, if any, and hands it to the driver; what the
// client wrote there is copied once and checked before use, and nonsense drops the client.
DeviceServer::Impl::Parsed DeviceServer::Impl::serveRing(const std::shared_ptr<Connection>& c) {
  if (!c->channel || !c->channel->pending() || c->phase == Phase::Input) return Parsed::More;
  {
    std::unique_lock lock(c->mutex);
    if (c->dropped || c->closed) {
      lock.unlock();
      rings.unwatch(c);  // its close follows through the posted work
      return Parsed::More;
    }
    if (c->inFlight) return Parsed::More;  // taken once the reply is out (finish posts it)
    if (!c->outPending.empty()) {
      // A request before the client has read the whole reply of the last one.
      lock.unlock();
      drop(c);
      return Parsed::Dropped;
    }
  }
  ChannelRequest r;
  switch (c->channel->take(r)) {
    case ChannelTake::None: return Parsed::More;
    case ChannelTake::Broken:
      drop(c);
      return Parsed::Dropped;
    case ChannelTake::Taken: break;
  }
  if (!holdInput(c, r.input.size())) return Parsed::Dropped;
  c->request = {wire::kRequestMagic, r.code, uint32_t(r.input.size()), r.outputCapacity};
  c->input = std::move(r.input);
  return dispatch(c, true) ? Parsed::More : Parsed::HandedOver;
}

bool DeviceServer::Impl::readHello(Connection& c, const wire::OpenHello& hello) {
  if (hello.magic != wire::kOpenMagic || hello.version != wire::kVersion) return false;
  NTSTATUS status = callbacks.onOpen ? callbacks.onOpen(c.id) : STATUS_SUCCESS;
  c.opened = NT_SUCCESS(status);
  wire::OpenReply reply{wire::kOpenMagic, status};
  UniqueFd pageFd;
  if (c.opened) {
    std::lock_guard lock(c.mutex);
    c.page = createConnectionPage(&pageFd);  // a client without one uses the socket alone
    if (c.page) c.channel.emplace(channelOf(c.page));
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

// Hands the request in c->request and c->input to the driver. False when it held this thread so
// long that the other took the sockets over.
bool DeviceServer::Impl::dispatch(const std::shared_ptr<Connection>& c, bool throughRing) {
  c->phase = Phase::Header;
  endUnfinished(*c);
  {
    std::lock_guard lock(c->mutex);
    c->inFlight.store(true, std::memory_order_release);
    c->ringRequest = throughRing;
  }
  rings.watch(c);
  auto request = std::make_unique<serving::Request>(c, c->request.code, c->request.outputCapacity,
                                                    std::move(c->input));
  c->input = {};
  if (!callbacks.onRequest) {
    request->complete(STATUS_INVALID_DEVICE_REQUEST, {});
    return true;
  }
  roles.beginRequest();
  callbacks.onRequest(std::move(request));
  return roles.endRequest();
}

void DeviceServer::Impl::serveWritable(const std::shared_ptr<Connection>& c) {
  std::unique_lock lock(c->mutex);
  if (c->closed || c->dropped) return;
  while (c->outOffset < c->outPending.size()) {
    // A synchronous client sends its next request only once it has the whole reply, which it
    // cannot have before the last part is written: bytes it sent before are a request too early.
    // Read as any request is, with the reply still unfinished, they drop the client; the socket may
    // have room and input at once, and writing first would finish the reply and hide them.
    if (hasUnreadInput(c->fd.get())) {
      lock.unlock();
      (void)serveReadable(c);
      return;
    }
    ssize_t n = ::send(c->fd.get(), c->outPending.data() + c->outOffset,
                       std::min(c->outPending.size() - c->outOffset, serving::kReplyPart),
                       MSG_NOSIGNAL | MSG_DONTWAIT);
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

// Work a completing thread left: a close, the rest of a reply to write, a ring to look at again.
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
    c->kicked = true;  // a completion left a request in the ring
    Parsed p = parse(c);
    if (p == Parsed::HandedOver) {
      for (size_t j = i + 1; j < work.size(); ++j) queue->post(work[j]);  // the new leader's
      return false;
    }
    if (p == Parsed::More) settle(c);
  }
  return true;
}

}  // namespace platform
