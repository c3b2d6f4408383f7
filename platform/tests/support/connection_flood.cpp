/*
 * Builds the byte strings that half-finished clients send, and runs the flood loop that opens and
 * holds connections. FloodProcess places FloodCounters in an anonymous shared mapping before
 * forking, so the watching parent sees the child's atomics. The child runs the loop until stop()
 * kills it.
 */
#include "platform/tests/support/connection_flood.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/device_wire.h"
#include "platform/tests/support/forked_child.h"
#include "platform/unix_socket.h"
#include "platform/window_wire.h"

namespace testsupport {

namespace {

std::string bytesOf(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// Negative, so they can never be mistaken for a descriptor.
enum : int { kBacklogFull = -1, kNoSocket = -2, kRefused = -3 };

// A connected socket that has sent `bytes`, or one of the codes above.
int connectOne(const sockaddr_un& addr, const std::string& bytes) {
  // Non-blocking, so a connect to a server whose backlog is full fails with EAGAIN instead of
  // waiting.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    const int err = errno;
    ::close(fd);
    return err == EAGAIN ? kBacklogFull : kRefused;
  }
  // MSG_NOSIGNAL keeps a peer that already closed from raising SIGPIPE. A short or failed send is
  // ignored.
  [[maybe_unused]] ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return fd;
}

}  // namespace

std::string deviceHello() {
  platform::wire::OpenHello hello{platform::wire::kOpenMagic, platform::wire::kVersion};
  return bytesOf(&hello, sizeof hello);
}

std::string halfWrittenRequest(uint32_t declared, size_t sent) {
  platform::wire::RequestHeader head{platform::wire::kRequestMagic, 1, declared, 16};
  // The payload is `sent` filler bytes, fewer than `declared` when the request is to stay
  // unfinished.
  return deviceHello() + bytesOf(&head, sizeof head) + std::string(sent, '\x5A');
}

std::string halfWrittenWindowMessage(uint32_t declared, size_t sent) {
  platform::wire::CopyDataHeader head{platform::wire::kCopyDataMagic, 0, declared};
  return bytesOf(&head, sizeof head) + std::string(sent, '\x5A');
}

void runConnectionFlood(const std::string& path, const std::string& bytes, size_t count, bool remake,
                        FloodCounters* counters) {
  rlimit limit{};
  // Descriptors are the resource being exhausted, so the soft limit is raised to the hard one when
  // it is lower.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  // With no epoll or a path too long for sun_path, the child reports failure and waits to be
  // killed, since it may not return.
  if (ep < 0 || path.size() >= sizeof addr.sun_path) {
    counters->failed.store(1);
    for (;;) ::pause();
  }
  uint64_t made = 0;
  epoll_event events[256];
  for (;;) {
    bool backlogFull = false;
    // With `remake`, connections are made whenever fewer than `count` are held. Without it, making
    // stops after `count` in total, even if the server closes some.
    while (counters->held.load() < count && (remake || made < count)) {
      const int fd = connectOne(addr, bytes);
      if (fd < 0) {
        // Running out of sockets counts as failure only when none are held. Every other negative
        // result backs off like a full backlog.
        if (fd == kNoSocket && counters->held.load() == 0) counters->failed.store(1);
        backlogFull = true;  // tried again after a short wait
        break;
      }
      // Told when the server closes it; what it sends is never read.
      epoll_event ev{};
      // Only the server's hangup matters here; the data it sends is never read.
      ev.events = EPOLLRDHUP | EPOLLET;
      ev.data.fd = fd;
      ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
      ++made;
      counters->made.fetch_add(1);
      counters->held.fetch_add(1);
    }
    // `full` is set once and never cleared.
    if (counters->held.load() >= count) counters->full.store(1);
    // A full backlog is retried after 1 ms; otherwise the loop waits up to 100 ms for closes.
    const int n = ::epoll_wait(ep, events, 256, backlogFull ? 1 : 100);
    for (int i = 0; i < n; ++i) {
      ::close(events[i].data.fd);
      counters->held.fetch_sub(1);
      counters->closed.fetch_add(1);
    }
  }
}

FloodProcess::FloodProcess(const std::string& path, const std::string& bytes, size_t count, bool remake,
                           unsigned limitSeconds) {
  void* shared = ::mmap(nullptr, sizeof(FloodCounters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) throw std::bad_alloc();
  // Constructed in the shared mapping, so it must be destroyed explicitly in the destructor before
  // munmap.
  counters_ = new (shared) FloodCounters;
  pid_ = forkTestPiece(limitSeconds);
  // In the child, runConnectionFlood never returns.
  if (pid_ == 0) runConnectionFlood(path, bytes, count, remake, counters_);
}

FloodProcess::~FloodProcess() {
  stop();
  counters_->~FloodCounters();
  ::munmap(counters_, sizeof(FloodCounters));
}

void FloodProcess::stop() {
  // A second call after pid_ was reset to -1 does nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  waitChild(pid_);
  pid_ = -1;
}

}  // namespace testsupport
