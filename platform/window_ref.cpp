// Sending side of the window channel.
#include <poll.h>

#include <cerrno>
#include <mutex>

#include "platform/unix_socket.h"
#include "platform/window_channel.h"
#include "platform/window_name.h"
#include "platform/window_wire.h"

namespace platform {

struct WindowRef::Link {
  std::mutex mutex;
  UniqueFd fd;  // empty once the receiver is gone
};

std::optional<WindowRef> WindowRef::find(const std::string& title) {
  std::optional<std::string> path;
  try {
    path = windowEndpointPath(title, false);
  } catch (const std::exception&) {
    return std::nullopt;  // no usable runtime directory: no windows
  }
  if (!path) return std::nullopt;
  auto link = std::make_shared<Link>();
  link->fd = connectUnix(*path);
  if (!link->fd || !peerIsSameUser(link->fd.get())) return std::nullopt;
  return WindowRef(title, *path, std::move(link));
}

namespace {

// Waits until the result can be read (true) or cancelFd becomes readable (false).
bool waitForResult(int fd, int cancelFd) {
  if (cancelFd < 0) return true;  // recvAll blocks
  pollfd fds[2] = {{fd, POLLIN, 0}, {cancelFd, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

bool cancelled(int cancelFd) {
  if (cancelFd < 0) return false;
  pollfd p{cancelFd, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

}  // namespace

std::optional<intptr_t> WindowRef::sendCopyData(uint32_t dataCode, const void* data, uint32_t length,
                                                int cancelFd) const {
  if (length > kMaxCopyDataBytes || (length > 0 && !data)) return std::nullopt;
  std::lock_guard lock(link_->mutex);
  if (!link_->fd || cancelled(cancelFd)) return std::nullopt;
  wire::CopyDataHeader head{wire::kCopyDataMagic, dataCode, length};
  iovec iov[2] = {{&head, sizeof head}, {const_cast<void*>(data), length}};
  wire::CopyDataResult result{};
  // A cancelled wait leaves the result unread on the connection, so the connection goes with it.
  if (!sendAll(link_->fd.get(), iov, length ? 2 : 1) || !waitForResult(link_->fd.get(), cancelFd) ||
      !recvAll(link_->fd.get(), &result, sizeof result) || result.magic != wire::kResultMagic) {
    link_->fd.reset();
    return std::nullopt;
  }
  return intptr_t(result.result);
}

}  // namespace platform
