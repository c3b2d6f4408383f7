// Round trip and CPU of a control request beside its floors, measured in the same run:
//
//   back to back       TQ500_RxMsgCount on a simulated card through tq500drv (port configured,
//                      nothing waiting) in a loop, beside a socket ping-pong whose sides poll
//                      without yielding the processor and a blocking one
//   one a millisecond  the same, one call each millisecond, beside a blocking socket ping-pong
//   transport alone    a control request to a server that answers on its I/O thread, both ways
//
// Request and floors carry the same bytes. CPU per call is the calling process's and the serving
// process's together; the driver host's is given without the threads of its simulated card, which
// stand for the card's hardware. Each run prints its figures, then the medians of the runs follow.
// Prints figures; not a pass/fail test.
//
// Usage: request_bench [--runs R] [--calls N] [--paced-calls M]
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "driver_run.h"
#include "platform/device_interface.h"
#include "platform/hand_off.h"
#include "platform/tests/support/forked_child.h"
#include "process_figures.h"
#include "socket_ping_pong.h"
#include "tq500.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr nanoseconds kPeriod = std::chrono::milliseconds(1);
constexpr uint32_t kRequestBytes = 16 + 1;  // header and the port byte
constexpr uint32_t kReplyBytes = 12 + 3;    // header, result and count
constexpr platform::Guid kToyInterface{0x0BE4C4B1, 0x1D7A, 0x4B0E, {0x9F, 0x33, 0x51, 0x2C, 0x6D, 0x0E, 0x7A, 0x10}};

struct Options {
  int runs = 3, calls = 20000, pacedCalls = 3000;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (value < 1) return false;
    if (key == "--runs")
      o.runs = value;
    else if (key == "--calls")
      o.calls = value;
    else if (key == "--paced-calls")
      o.pacedCalls = value;
    else
      return false;
  }
  return argc % 2 == 1;
}

double processCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Figure {
  bool ok = false;
  double medianUs = 0, p99Us = 0, cpuUs = 0;
};

Figure figureOf(std::vector<uint32_t> ns, double cpuSeconds) {
  Figure f;
  if (ns.empty()) return f;
  std::sort(ns.begin(), ns.end());
  f.ok = true;
  f.medianUs = ns[ns.size() / 2] / 1000.0;
  f.p99Us = ns[ns.size() * 99 / 100] / 1000.0;
  f.cpuUs = cpuSeconds / double(ns.size()) * 1e6;
  return f;
}

// Times `calls` calls of `call` after a warm-up, back to back or one each period; the CPU is this
// process's and the server's (`serverCpu`) over the timed calls.
template <typename Call, typename ServerCpu>
Figure timeCalls(int calls, nanoseconds period, Call call, ServerCpu serverCpu) {
  const int warmUp = std::max(100, calls / 20);
  std::vector<uint32_t> ns(static_cast<size_t>(calls));
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  double cpu0 = 0, server0 = 0;
  for (int i = -warmUp; i < calls; ++i) {
    if (i == 0) {
      cpu0 = processCpu();
      server0 = serverCpu();
    }
    if (period.count()) {
      next.tv_nsec += long(period.count());
      while (next.tv_nsec >= 1000000000) {
        next.tv_nsec -= 1000000000;
        ++next.tv_sec;
      }
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
      }
    }
    const auto t0 = Clock::now();
    if (!call()) return {};
    if (i >= 0) ns[size_t(i)] = uint32_t(nanoseconds(Clock::now() - t0).count());
  }
  return figureOf(std::move(ns), processCpu() - cpu0 + serverCpu() - server0);
}

// A record in memory shared with a forked child.
template <typename T>
T* sharedRecord() {
  void* p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  return new (p) T;
}

// TQ500_RxMsgCount in a child of its own: the card library finds the cards once per process, and
// every run has a driver host of its own.
Figure rxMsgCount(const bench::DriverRun& driver, int calls, nanoseconds period) {
  Figure* result = sharedRecord<Figure>();
  const pid_t host = driver.pid;
  testsupport::Child client([&] {
    PortConfig config{0, 0xFFFFFFFF, 8, 0, 0};
    if (TQ500_ActiveBoard(0) != 0 || TQ500_Init(0, 1) != 0 || TQ500_Config(0, 1, &config) != 0) return 1;
    // A result above the count's range is the card library's failure.
    *result = timeCalls(
        calls, period, [] { return TQ500_RxMsgCount(0, 1) == 0; },
        [host] { return bench::threadsRunSeconds(host, bench::kCardThreads); });
    TQ500_CloseBoard(0);
    return 0;
  });
  client.wait();
  const Figure f = *result;
  munmap(result, sizeof(Figure));
  return f;
}

// A server that answers every request on its I/O thread, in a child process.
class ToyServer {
 public:
  ToyServer() : child_([this] { return serve(); }) {
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    while (platform::listDeviceInterfaces(kToyInterface).empty() && Clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto list = platform::listDeviceInterfaces(kToyInterface);
    if (!list.empty()) handle_ = platform::DeviceHandle::open(list[0].path);
  }
  ToyServer(const ToyServer&) = delete;
  ToyServer& operator=(const ToyServer&) = delete;

  Figure time(int calls, nanoseconds period) {
    if (!handle_) return {};
    uint8_t in[1] = {1}, out[3];
    const pid_t pid = child_.pid();
    return timeCalls(
        calls, period,
        [&] {
          uint32_t n = 0;
          return handle_->control(0, in, sizeof in, out, sizeof out, &n) && n == sizeof out;
        },
        [pid] { return bench::threadsRunSeconds(pid, ""); });
  }

 private:
  static int serve() {
    static const uint8_t reply[3] = {0, 0, 0};
    platform::DeviceServerCallbacks cb;
    cb.onRequest = [](std::unique_ptr<platform::PendingRequest> r) { r->complete(STATUS_SUCCESS, reply); };
    platform::DeviceServer server(kToyInterface, kToyInterface, 0, std::move(cb));
    pause();
    return 0;
  }

  testsupport::Child child_;  // killed at the end
  std::unique_ptr<platform::DeviceHandle> handle_;
};

Figure floor(int calls, nanoseconds period, nanoseconds clientSpin, nanoseconds serverSpin) {
  bench::PingPongSetup s;
  s.rounds = calls;
  s.warmUp = std::max(100, calls / 20);
  s.requestBytes = kRequestBytes;
  s.replyBytes = kReplyBytes;
  s.clientSpin = clientSpin;
  s.serverSpin = serverSpin;
  s.period = period;
  bench::PingPong p = bench::socketPingPong(s);
  return figureOf(std::move(p.ns), p.cpuSeconds);
}

// The figures of one run, in the order they were taken.
struct Run {
  Figure polling, blockingBackToBack, request, transport;  // back to back
  Figure blocking, pacedRequest, pacedTransport;           // one a millisecond
  bool ok() const {
    return polling.ok && blockingBackToBack.ok && request.ok && transport.ok && blocking.ok && pacedRequest.ok &&
           pacedTransport.ok;
  }
};

void printFigure(const char* what, const Figure& f) {
  std::printf("    %-42s median %7.2f us  p99 %7.2f us  CPU %7.2f us/call\n", what, f.medianUs, f.p99Us, f.cpuUs);
}

void printRatio(const char* what, const Figure& f, const Figure& floor, const char* goal = nullptr) {
  std::printf("    %-42s round trip %.2fx  CPU %.2fx%s%s\n", what, f.medianUs / floor.medianUs, f.cpuUs / floor.cpuUs,
              goal ? "  " : "", goal ? goal : "");
}

void printRun(const Run& r) {
  std::printf("  back to back\n");
  printFigure("TQ500_RxMsgCount", r.request);
  printFigure("control request, transport alone", r.transport);
  printFigure("socket ping-pong polling, no yield (floor)", r.polling);
  printFigure("blocking socket ping-pong", r.blockingBackToBack);
  printRatio("TQ500_RxMsgCount / polling floor", r.request, r.polling, "(goal: round trip at most 0.50x)");
  printRatio("transport alone / polling floor", r.transport, r.polling);
  std::printf("  one call a millisecond\n");
  printFigure("TQ500_RxMsgCount", r.pacedRequest);
  printFigure("control request, transport alone", r.pacedTransport);
  printFigure("blocking socket ping-pong (floor)", r.blocking);
  printRatio("TQ500_RxMsgCount / blocking floor", r.pacedRequest, r.blocking, "(goal: round trip at most 1.00x)");
  printRatio("transport alone / blocking floor", r.pacedTransport, r.blocking);
  std::fflush(stdout);
}

// The median of each figure over the runs.
Run medians(const std::vector<Run>& runs) {
  auto med = [&](Figure Run::*which) {
    std::vector<double> m, p, c;
    for (const Run& r : runs) {
      m.push_back((r.*which).medianUs);
      p.push_back((r.*which).p99Us);
      c.push_back((r.*which).cpuUs);
    }
    return Figure{true, bench::median(m), bench::median(p), bench::median(c)};
  };
  return Run{med(&Run::polling),  med(&Run::blockingBackToBack), med(&Run::request),       med(&Run::transport),
             med(&Run::blocking), med(&Run::pacedRequest),       med(&Run::pacedTransport)};
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs("usage: request_bench [--runs R] [--calls N] [--paced-calls M]\n", stderr);
    return 2;
  }
  std::printf("request_bench: load average at start %s; %d runs of %d calls back to back and %d one a "
              "millisecond\n",
              bench::loadAverage().c_str(), o.runs, o.calls, o.pacedCalls);
  std::fflush(stdout);
  const auto bin = bench::programDir();
  std::vector<Run> runs;
  for (int i = 1; i <= o.runs; ++i) {
    bench::DriverRun driver(bin, {"--bus", "requests", "--card", "9030:0"}, 1);
    if (!driver.up) {
      std::printf("run %d: the driver host did not come up\n", i);
      continue;
    }
    ToyServer toy;
    Run r;
    r.polling = floor(o.calls, nanoseconds(0), platform::kClientSpin, platform::kServerSpin);
    r.blockingBackToBack = floor(o.calls, nanoseconds(0), nanoseconds(0), nanoseconds(0));
    r.request = rxMsgCount(driver, o.calls, nanoseconds(0));
    r.transport = toy.time(o.calls, nanoseconds(0));
    r.blocking = floor(o.pacedCalls, kPeriod, nanoseconds(0), nanoseconds(0));
    r.pacedRequest = rxMsgCount(driver, o.pacedCalls, kPeriod);
    r.pacedTransport = toy.time(o.pacedCalls, kPeriod);
    if (!r.ok()) {
      std::printf("run %d: a measurement failed\n", i);
      continue;
    }
    std::printf("run %d (load average %s):\n", i, bench::loadAverage().c_str());
    printRun(r);
    runs.push_back(r);
  }
  if (!runs.empty()) {
    std::printf("medians of %zu runs:\n", runs.size());
    printRun(medians(runs));
  }
  std::printf("request_bench: load average at end %s\n", bench::loadAverage().c_str());
  return runs.empty() ? 1 : 0;
}
