#include "platform/device_connection.h"

#include <sys/eventfd.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "platform/unix_socket.h"

namespace platform::serving {

WorkQueue::WorkQueue() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WorkQueue::post(std::shared_ptr<Connection> c) {
  std::lock_guard lock(mutex);
  if (stopped) return;
  posted.push_back(std::move(c));
  ring();
}

void WorkQueue::ring() {
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake.get(), &one, sizeof one);
}

void Connection::finish(NTSTATUS status, std::span<const uint8_t> output) {
  std::lock_guard lock(mutex);
  inFlight.store(false, std::memory_order_release);
  const bool ring = std::exchange(ringRequest, false);
  if (closed) return;
  if (dropped) {
    queue->post(shared_from_this());
    return;
  }
  // As the I/O manager does: an error status carries no output.
  if ((uint32_t(status) >> 30) == 3) output = {};
  if (ring)
    replyThroughRing(status, output);
  else
    replyThroughSocket(status, output);
}

void Connection::replyThroughRing(NTSTATUS status, std::span<const uint8_t> output) {
  // The client took every earlier reply before it asked again, or it has wrecked its ring.
  if (!channel->reply(status, output)) return fail();
  if (channel->clientSleeps()) kickClient();
  // A client that did not wait for this reply: what it put meanwhile is looked at by the I/O thread.
  if (channel->pending()) queue->post(shared_from_this());
}

// The client sleeps in its socket: a kick between whole messages (no reply is on its way there
// while a request of the ring is in flight). A full socket holds unread bytes, which wake it anyway.
void Connection::kickClient() {
  const wire::ReplyHeader kick{wire::kKickMagic, 0, 0};
  ssize_t n;
  do {
    n = ::send(fd.get(), &kick, sizeof kick, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n == ssize_t(sizeof kick) || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))) return;
  fail();
}

void Connection::replyThroughSocket(NTSTATUS status, std::span<const uint8_t> output) {
  wire::ReplyHeader reply{wire::kReplyMagic, status, uint32_t(output.size())};
  iovec iov[2] = {{&reply, sizeof reply}, {const_cast<uint8_t*>(output.data()), output.size()}};
  size_t total = sizeof reply + output.size();
  size_t sent = 0;
  while (sent < total) {
    // Sent early, the client's next request waits for the I/O thread, which drops the client
    // while the reply is unfinished; none may be served after a reply it had no room for.
    if (sent > 0 && hasUnreadInput(fd.get())) break;
    msghdr msg{};
    size_t skip = sent;
    size_t room = kReplyPart;
    iovec part[2];
    int count = 0;
    for (auto& v : iov) {
      if (skip >= v.iov_len) {
        skip -= v.iov_len;
        continue;
      }
      if (room == 0) break;
      const size_t n = std::min(v.iov_len - skip, room);
      part[count++] = {static_cast<char*>(v.iov_base) + skip, n};
      room -= n;
      skip = 0;
    }
    msg.msg_iov = part;
    msg.msg_iovlen = size_t(count);
    ssize_t n = ::sendmsg(fd.get(), &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) return fail();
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

void Connection::fail() {
  dropped = true;
  ::shutdown(fd.get(), SHUT_RDWR);
  queue->post(shared_from_this());
}

Request::~Request() {
  complete(STATUS_CANCELLED, {});
  conn_->queue->heldInput.fetch_sub(input_.size(), std::memory_order_relaxed);
}

void Request::complete(NTSTATUS status, std::span<const uint8_t> output) {
  if (done_.exchange(true)) return;
  // Never more than the client has room for.
  if (output.size() > capacity_) output = output.first(capacity_);
  conn_->finish(status, output);
}

}  // namespace platform::serving
