/*
 * Measures a bare request-reply floor: a forked client sends requestBytes over a Unix stream
 * socket pair and waits for replyBytes, while the parent answers each round. Both sides wait by
 * polling a non-blocking recv with sched_yield until their spin passes, then block. The client
 * times each round on the steady clock, drops the warmUp rounds and sends the samples back through
 * a pipe as raw uint32_t nanoseconds. Any failure of setup, exchange, transfer or child exit
 * yields an empty vector.
 */
#include "platform/bench/socket_ping_pong.h"

#include <errno.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// Receives exactly n bytes, polling without blocking until `spin` has passed, then blocking.
bool receiveSpinning(int fd, uint8_t* p, size_t n, std::chrono::nanoseconds spin) {
  // The deadline is fixed once per call, so spin bounds the polling for the whole message, not for
  // each chunk.
  const auto spinUntil = Clock::now() + spin;
  while (n) {
    ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Clock::now() < spinUntil) {
        ::sched_yield();
        continue;
      }
      r = ::recv(fd, p, n, 0);
    }
    // EINTR retries; r == 0 means the peer closed, which fails the receive.
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

bool sendAll(int fd, const uint8_t* p, size_t n) {
  while (n) {
    ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

}  // namespace

std::vector<uint32_t> socketPingPong(int rounds, int warmUp, uint32_t requestBytes, uint32_t replyBytes,
                                     std::chrono::nanoseconds clientSpin, std::chrono::nanoseconds serverSpin) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return {};
  int times[2];
  if (::pipe(times) != 0) return {};
  std::vector<uint8_t> request(requestBytes), reply(replyBytes);
  const pid_t child = ::fork();
  if (child == 0) {  // the client
    ::close(sv[0]);
    ::close(times[0]);
    std::vector<uint32_t> ns(static_cast<size_t>(rounds));
    // i starts at -warmUp, so with rounds 20000 and warmUp 1000 there are 21000 exchanges and
    // ns[0..19999] holds the last 20000.
    for (int i = -warmUp; i < rounds; ++i) {
      const auto t0 = Clock::now();
      if (!sendAll(sv[1], request.data(), request.size()) ||
          !receiveSpinning(sv[1], reply.data(), reply.size(), clientSpin))
        ::_exit(1);
      if (i >= 0) ns[size_t(i)] = uint32_t(std::chrono::nanoseconds(Clock::now() - t0).count());
    }
    // A short write counts as failure, exit status 2.
    const bool ok = ::write(times[1], ns.data(), ns.size() * 4) == ssize_t(ns.size() * 4);
    ::_exit(ok ? 0 : 2);
  }
  ::close(sv[1]);
  ::close(times[1]);
  // The server: after each reply it spins for the next request before it sleeps.
  for (int i = -warmUp; i < rounds; ++i) {
    // If the client dies, the exchange breaks, the pipe read below meets end of file and left
    // stays nonzero.
    if (!receiveSpinning(sv[0], request.data(), request.size(), serverSpin) ||
        !sendAll(sv[0], reply.data(), reply.size()))
      break;
  }
  std::vector<uint32_t> ns(static_cast<size_t>(rounds));
  auto* p = reinterpret_cast<uint8_t*>(ns.data());
  size_t left = ns.size() * 4;
  while (left) {
    ssize_t r = ::read(times[0], p, left);
    if (r <= 0) break;
    p += r;
    left -= size_t(r);
  }
  ::close(sv[0]);
  ::close(times[0]);
  int st = 0;
  ::waitpid(child, &st, 0);
  // Missing samples or a failed child give an empty result, which request_bench's main treats as
  // failure.
  if (left || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return {};
  return ns;
}

}  // namespace bench
