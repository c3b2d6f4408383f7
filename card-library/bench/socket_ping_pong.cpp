#include "socket_ping_pong.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "process_figures.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// A polling side whose peer sends nothing for this long gives up: the run failed.
constexpr auto kPollGiveUp = std::chrono::seconds(10);
// Polls between two looks at the clock, which only bounds a run whose peer is stuck.
constexpr unsigned kPollsPerClockRead = 4096;

// What one side counts over the timed rounds.
struct SideFigures : ThreadFigures {
  uint64_t blockingReceives = 0;

  void start() {
    ThreadFigures::start();
    blockingReceives = 0;
  }
  // What the other figures, started earlier and stopped now, counted.
  void add(const SideFigures& part) {
    ThreadFigures::add(part);
    blockingReceives += part.blockingReceives;
  }
};

// Receives exactly n bytes. Polling never blocks, and never gives the processor away between its
// asks: on a busy machine sched_yield hands it to others and makes the floor slower than what it
// stands for.
bool receive(int fd, uint8_t* p, size_t n, PingPongKind kind, SideFigures& f) {
  const bool polling = kind == PingPongKind::Polling;
  auto giveUp = Clock::time_point::max();
  for (unsigned polls = 0; n;) {
    if (!polling) ++f.blockingReceives;
    const ssize_t r = ::recv(fd, p, n, polling ? MSG_DONTWAIT : 0);
    if (r < 0 && (errno == EINTR || (polling && (errno == EAGAIN || errno == EWOULDBLOCK)))) {
      if (polling && ++polls % kPollsPerClockRead == 0) {
        const auto now = Clock::now();
        if (giveUp == Clock::time_point::max()) giveUp = now + kPollGiveUp;
        if (now >= giveUp) return false;
      }
      continue;
    }
    if (r <= 0) return false;
    p += r;
    n -= size_t(r);
    giveUp = Clock::time_point::max();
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

bool writeAll(int fd, const void* buf, size_t n) { return ::write(fd, buf, n) == ssize_t(n); }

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
    ScopedAffinity pin(s.clientCores);
    std::vector<uint32_t> ns(static_cast<size_t>(s.rounds));
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    // Paced, the client's figures are of the rounds alone, as the request benchmark counts a call's:
    // the wake-up from the pause between them is not the round's.
    const bool paced = s.period.count() != 0;
    SideFigures whole, rounds, round;
    for (int i = -s.warmUp; i < s.rounds; ++i) {
      if (i == 0) whole.start();
      if (paced) {
        sleepUntil(next, s.period);
        round.start();
      }
      const auto t0 = Clock::now();
      if (!sendAll(sv[1], request.data(), request.size()) ||
          !receive(sv[1], reply.data(), reply.size(), s.kind, paced ? round : whole))
        ::_exit(1);
      if (i >= 0) ns[size_t(i)] = uint32_t(std::chrono::nanoseconds(Clock::now() - t0).count());
      if (paced) {
        round.stop();
        if (i >= 0) rounds.add(round);
      }
    }
    whole.stop();
    const SideFigures& f = paced ? rounds : whole;
    const bool ok = writeAll(times[1], ns.data(), ns.size() * 4) && writeAll(times[1], &f, sizeof f);
    ::_exit(ok ? 0 : 2);
  }
  ::close(sv[1]);
  ::close(times[1]);
  PingPong result;
  {
    // The server answers each request and goes on to the next at once.
    ScopedAffinity pin(s.serverCores);
    SideFigures f;
    for (int i = -s.warmUp; i < s.rounds; ++i) {
      if (i == 0) f.start();
      if (!receive(sv[0], request.data(), request.size(), s.kind, f) || !sendAll(sv[0], reply.data(), reply.size()))
        break;
    }
    f.stop();
    result.serverCpuSeconds = f.cpu;
    result.serverSleeps = f.sleeps;
    result.blockingReceives = f.blockingReceives;
  }
  result.ns.resize(static_cast<size_t>(s.rounds));
  SideFigures client;
  const bool got = readAll(times[0], result.ns.data(), result.ns.size() * 4) && readAll(times[0], &client, sizeof client);
  ::close(sv[0]);
  ::close(times[0]);
  int st = 0;
  ::waitpid(child, &st, 0);
  if (!got || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return {};
  result.clientCpuSeconds = client.cpu;
  result.clientSleeps = client.sleeps;
  result.blockingReceives += client.blockingReceives;
  return result;
}

BlockingRounds::BlockingRounds(uint32_t requestBytes, uint32_t replyBytes, const std::vector<int>& serverCores)
    : request_(requestBytes), reply_(replyBytes) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  server_ = ::fork();
  if (server_ == 0) {  // answers each request until the caller's end closes
    ::close(sv[0]);
    ScopedAffinity pin(serverCores);
    SideFigures unused;
    while (receive(sv[1], request_.data(), request_.size(), PingPongKind::Blocking, unused) &&
           sendAll(sv[1], reply_.data(), reply_.size())) {
    }
    ::_exit(0);
  }
  ::close(sv[1]);
  fd_ = sv[0];
  if (server_ < 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

BlockingRounds::~BlockingRounds() {
  if (fd_ >= 0) ::close(fd_);
  if (server_ > 0) ::waitpid(server_, nullptr, 0);
}

bool BlockingRounds::round() {
  SideFigures f;
  const bool ok = sendAll(fd_, request_.data(), request_.size()) &&
                  receive(fd_, reply_.data(), reply_.size(), PingPongKind::Blocking, f);
  blockingReceives_ += f.blockingReceives;
  return ok;
}

uint64_t BlockingRounds::serverSleeps() const {
  std::ifstream status("/proc/" + std::to_string(server_) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoull(line.substr(24));
  return 0;
}

double BlockingRounds::serverRunSeconds() const { return threadsRunSeconds(server_, ""); }

}  // namespace bench
