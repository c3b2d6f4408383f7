/*
 * Unix stream socket helpers for building addresses, listening, connecting, checking peers and
 * moving bytes, with one descriptor passed alongside. Every entry point builds a UnixAddress
 * first; when the path is too long for sun_path, the address goes through the directory's
 * descriptor under /proc/self/fd. That descriptor lives in the UnixAddress, so the address is only
 * valid while that object exists. listenUnix hands back the inode of the file it bound, and
 * unlinkIfSame takes it later so only that file is removed.
 */
#include "platform/unix_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace platform {

namespace {

// sun_path holds 107 characters. A longer path is reached through the directory's descriptor.
struct UnixAddress {
  sockaddr_un sa{};
  socklen_t len = 0;
  // Holds the directory open: the /proc/self/fd path names this descriptor's number, so closing it
  // would make the address name nothing.
  UniqueFd dir;

  bool set(const std::string& path) {
    sa.sun_family = AF_UNIX;
    std::string target = path;
    // sun_path needs a byte for the terminating NUL, so a 108-character path already takes the
    // fallback.
    if (path.size() >= sizeof sa.sun_path) {
      auto slash = path.rfind('/');
      if (slash == std::string::npos) return false;
      dir.reset(::open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      if (!dir) return false;
      // The suffix keeps its leading slash: "/a/b/.../sock" becomes "/proc/self/fd/<n>/sock".
      target = "/proc/self/fd/" + std::to_string(dir.get()) + path.substr(slash);
      if (target.size() >= sizeof sa.sun_path) {
        errno = ENAMETOOLONG;
        return false;
      }
    }
    std::memcpy(sa.sun_path, target.c_str(), target.size() + 1);
    // The length counts the NUL copied above.
    len = socklen_t(offsetof(sockaddr_un, sun_path) + target.size() + 1);
    return true;
  }
};

UniqueFd newSocket(int flags) { return UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0)); }

}  // namespace

UniqueFd listenUnix(const std::string& path, ino_t* inode) {
  UnixAddress addr;
  if (!addr.set(path)) throw std::runtime_error("endpoint path unusable: " + path);
  UniqueFd fd = newSocket(SOCK_NONBLOCK);
  if (!fd) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
  // The file bind makes takes the socket's own mode.
  if (::fchmod(fd.get(), 0600) != 0) throw std::runtime_error("fchmod: " + std::string(std::strerror(errno)));
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr.sa), addr.len) != 0) {
    if (errno != EADDRINUSE) throw std::runtime_error("bind " + path + ": " + std::strerror(errno));
    // EADDRINUSE with a live server is refused; otherwise the old file is removed and bind is
    // tried exactly once more.
    if (serverListens(path)) throw std::runtime_error("endpoint already in use: " + path);
    ::unlink(path.c_str());  // left behind by a server that is gone
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr.sa), addr.len) != 0)
      throw std::runtime_error("bind " + path + ": " + std::strerror(errno));
  }
  struct stat st{};
  // lstat, not stat, so the inode is the socket file's own; unlinkIfSame compares against it and
  // leaves alone a file another process bound there since.
  if (::lstat(path.c_str(), &st) != 0) throw std::runtime_error("stat " + path);
  *inode = st.st_ino;
  return fd;
}

void unlinkIfSame(const std::string& path, ino_t inode) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && st.st_ino == inode) ::unlink(path.c_str());
}

namespace {

timeval timevalOf(std::chrono::nanoseconds d) {
  // Rounded up, and never below 1 ms, because an all-zero timeval means no timeout at all; e.g.
  // 1.2 ms gives 2 ms, and 1500 ms gives {1 s, 500000 µs}.
  const auto ms = std::max<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(d).count(), 1);
  return timeval{time_t(ms / 1000), suseconds_t(ms % 1000 * 1000)};
}

// `limit` bounds the wait for room in the backlog: a connect waits as a send does.
UniqueFd connectWithin(const std::string& path, const std::chrono::milliseconds* limit) {
  UnixAddress addr;
  if (!addr.set(path)) return {};
  UniqueFd fd = newSocket(0);
  if (!fd) return {};
  const auto end = std::chrono::steady_clock::now() + (limit ? *limit : std::chrono::milliseconds(0));
  int rc;
  for (;;) {
    if (limit) {
      const auto left = end - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds(0)) {
        errno = EAGAIN;
        return {};
      }
      // Recomputed on each pass, so a connect restarted after EINTR only gets what is left of the
      // limit.
      const timeval tv = timevalOf(left);
      if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return {};
    }
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr.sa), addr.len);
    if (rc == 0 || errno != EINTR) break;
  }
  if (rc != 0) return {};
  // Zero turns the send timeout off again, so later sends on this socket block without a limit.
  if (limit) {
    const timeval none{};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none);
  }
  return fd;
}

}  // namespace

UniqueFd connectUnix(const std::string& path) { return connectWithin(path, nullptr); }

UniqueFd connectUnix(const std::string& path, std::chrono::milliseconds limit) {
  return connectWithin(path, &limit);
}

bool serverListens(const std::string& path) {
  UnixAddress addr;
  if (!addr.set(path)) return false;
  UniqueFd fd = newSocket(SOCK_NONBLOCK);
  if (!fd) return false;
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr.sa), addr.len);
  } while (rc != 0 && errno == EINTR);
  // On a non-blocking Unix socket, EAGAIN means the backlog is full, which still counts as a live
  // server; refusal or a missing file counts as gone.
  return rc == 0 || errno == EAGAIN;
}

bool setSocketTimeouts(int fd, std::chrono::nanoseconds send, std::chrono::nanoseconds receive) {
  const timeval s = timevalOf(send), r = timevalOf(receive);
  return ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s) == 0 &&
         ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) == 0;
}

bool hasUnreadInput(int fd) {
  char byte;
  ssize_t n;
  // MSG_PEEK leaves the byte in the socket.
  do n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  while (n < 0 && errno == EINTR);
  return n > 0;
}

bool peerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

bool sendAll(int fd, iovec* iov, int count) {
  while (count > 0) {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = size_t(count);
    ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    auto left = size_t(n);
    // Skips every iovec that was sent in full and trims the first partial one; e.g. lengths 12 and
    // 10 with 15 sent leave 7 bytes at offset 3 of the second. The caller's array is changed.
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

bool recvAll(int fd, void* buf, size_t len) {
  auto* p = static_cast<char*>(buf);
  while (len > 0) {
    ssize_t n = ::recv(fd, p, len, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of stream: the peer closed before len bytes came.
    if (n <= 0) return false;
    p += n;
    len -= size_t(n);
  }
  return true;
}

bool sendFirstWithFd(int fd, const void* buf, size_t len, int passFd) {
  iovec iov{const_cast<void*>(buf), len};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
  if (passFd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &passFd, sizeof passFd);
  }
  ssize_t n;
  do {
    n = ::sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // Non-blocking, so a partly accepted message counts as failure instead of being resumed.
  return n == ssize_t(len);
}

bool recvAllWithFd(int fd, void* buf, size_t len, UniqueFd* passed) {
  auto* p = static_cast<char*>(buf);
  while (len > 0) {
    iovec iov{p, len};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))]{};
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // Passed descriptors arrive close-on-exec.
    ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      int got = -1;
      std::memcpy(&got, CMSG_DATA(c), sizeof got);
      // Only the first descriptor is kept, and only while *passed is still empty; any other is
      // closed so it does not leak.
      if (passed && !*passed)
        passed->reset(got);
      else
        ::close(got);
    }
    p += n;
    len -= size_t(n);
  }
  return true;
}

}  // namespace platform
