#include "socket_ping_pong.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

double cpuNow(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Receives exactly n bytes, polling without blocking until `spin` has passed, then blocking. No
// sched_yield between the polls: on a busy machine it hands the processor to others and makes the
// floor slower than what it stands for.
bool receiveSpinning(int fd, uint8_t* p, size_t n, std::chrono::nanoseconds spin) {
  const auto spinUntil = Clock::now() + spin;
  while (n) {
    ssize_t r = ::recv(fd, p, n, MSG_DONTWAIT);
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (Clock::now() < spinUntil) continue;
      r = ::recv(fd, p, n, 0);
    }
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

void sleepUntil(timespec& next, std::chrono::nanoseconds period) {
  next.tv_nsec += long(period.count());
  while (next.tv_nsec >= 1000000000) {
    next.tv_nsec -= 1000000000;
    ++next.tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
  }
}

bool readAll(int fd, void* buf, size_t n) {
  auto* p = static_cast<uint8_t*>(buf);
  while (n) {
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
  }
  return true;
}

}  // namespace

PingPong socketPingPong(const PingPongSetup& s) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return {};
  int times[2];
  if (::pipe(times) != 0) return {};
  std::vector<uint8_t> request(s.requestBytes), reply(s.replyBytes);
  const pid_t child = ::fork();
  if (child == 0) {  // the client
    ::close(sv[0]);
    ::close(times[0]);
    std::vector<uint32_t> ns(static_cast<size_t>(s.rounds));
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    double cpu = 0;
    for (int i = -s.warmUp; i < s.rounds; ++i) {
      if (i == 0) cpu = cpuNow(CLOCK_PROCESS_CPUTIME_ID);
      if (s.period.count()) sleepUntil(next, s.period);
      const auto t0 = Clock::now();
      if (!sendAll(sv[1], request.data(), request.size()) ||
          !receiveSpinning(sv[1], reply.data(), reply.size(), s.clientSpin))
        ::_exit(1);
      if (i >= 0) ns[size_t(i)] = uint32_t(std::chrono::nanoseconds(Clock::now() - t0).count());
    }
    cpu = cpuNow(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    const bool ok = ::write(times[1], ns.data(), ns.size() * 4) == ssize_t(ns.size() * 4) &&
                    ::write(times[1], &cpu, sizeof cpu) == ssize_t(sizeof cpu);
    ::_exit(ok ? 0 : 2);
  }
  ::close(sv[1]);
  ::close(times[1]);
  // The server: after each reply it spins for the next request before it sleeps.
  double serverCpu = 0;
  for (int i = -s.warmUp; i < s.rounds; ++i) {
    if (i == 0) serverCpu = cpuNow(CLOCK_THREAD_CPUTIME_ID);
    if (!receiveSpinning(sv[0], request.data(), request.size(), s.serverSpin) ||
        !sendAll(sv[0], reply.data(), reply.size()))
      break;
  }
  serverCpu = cpuNow(CLOCK_THREAD_CPUTIME_ID) - serverCpu;
  PingPong result;
  result.ns.resize(static_cast<size_t>(s.rounds));
  double clientCpu = 0;
  const bool got = readAll(times[0], result.ns.data(), result.ns.size() * 4) && readAll(times[0], &clientCpu, sizeof clientCpu);
  ::close(sv[0]);
  ::close(times[0]);
  int st = 0;
  ::waitpid(child, &st, 0);
  if (!got || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return {};
  result.cpuSeconds = clientCpu + serverCpu;
  return result;
}

}  // namespace bench
