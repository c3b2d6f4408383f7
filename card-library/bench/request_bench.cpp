// Round trip and CPU of a control request beside its floors, measured in the same run:
//
//   back to back       TQ500_RxMsgCount on a simulated card through tq500drv (port configured,
//                      nothing waiting) in a loop, beside a socket ping-pong whose sides poll
//                      without yielding the processor and never block, and a blocking one
//   one a millisecond  the same, one call each millisecond, in turns of a hundred with as many
//                      rounds of a blocking socket ping-pong on the same thread: the floor runs on
//                      the processor the calls run on, beside the same load
//   transport alone    a control request to a server that answers on its I/O thread, both ways
//   a late reply       the same back to back (as many calls as one a millisecond), each answered
//                      120 us late by the server's I/O thread: what waiting costs the caller
//
// Request and floors carry the same bytes. CPU per call is the calling process's and the serving
// process's together, then each apart; the driver host's is given without the threads of its
// simulated card, which stand for the card's hardware. One a millisecond, the caller's is that of
// the calling thread in its calls alone, not its wake-up from the pause between them, and so are
// its sleeps. A floor shows it is of the kind it names:
// the polling one made no blocking call and never slept, else its run is left out of its medians.
// Each goal is given its verdict in every run. Each run prints its figures, then the medians of the
// runs follow.
//
// --busy half puts a busy loop on half the cores. --pin runs every caller on one core and every
// server (tq500drv, the transport's server, the floors' server side) on another, with a busy loop
// on each other core this program may use: a reply that comes late, and what the wait for it
// costs the caller. The card library's client and tq500drv, and the transport's two sides, are
// pinned once they have served a request: each has counted the machine's processors by then and
// polls as a process does that the scheduler happens to keep on one core (pinned from the start, a
// process counts one processor and never polls).
// Prints figures; not a pass/fail test.
//
// Usage: request_bench [--runs R] [--calls N] [--paced-calls M] [--busy none|half] [--pin]
//                      [--cpus A,B]
#include <dirent.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_processes.h"
#include "driver_run.h"
#include "platform/device_interface.h"
#include "platform/tests/support/forked_child.h"
#include "process_figures.h"
#include "socket_ping_pong.h"
#include "tq500.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::nanoseconds;

constexpr nanoseconds kPeriod = std::chrono::milliseconds(1);
constexpr platform::Guid kToyInterface{0x0BE4C4B1, 0x1D7A, 0x4B0E, {0x9F, 0x33, 0x51, 0x2C, 0x6D, 0x0E, 0x7A, 0x10}};
constexpr double kPollingGoal = 0.50, kBlockingGoal = 1.00;

const char* kUsage =
    "usage: request_bench [--runs R] [--calls N] [--paced-calls M] [--busy none|half] [--pin] [--cpus A,B]\n"
    "  --runs         runs, each printed, then the medians (default 3)\n"
    "  --calls        calls back to back per figure (default 20000)\n"
    "  --paced-calls  calls one a millisecond per figure, and late replies (default 3000)\n"
    "  --busy half    a busy loop on half the cores meanwhile (default none)\n"
    "  --pin          callers on one core, servers on another, a busy loop on each other core\n"
    "  --cpus         the two cores of --pin, callers first (default: the first two this program may use)\n";

struct Options {
  int runs = 3, calls = 20000, pacedCalls = 3000;
  bool busyHalf = false, pin = false;
  std::vector<int> cpus;
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "--pin") {
      o.pin = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (key == "--busy") {
      if (value != "none" && value != "half") return false;
      o.busyHalf = value == "half";
    } else if (key == "--cpus") {
      int a = -1, b = -1;
      if (std::sscanf(value.c_str(), "%d,%d", &a, &b) != 2 || a < 0 || b < 0 || a == b) return false;
      o.cpus = {a, b};
    } else {
      const int n = std::atoi(value.c_str());
      if (n < 1) return false;
      if (key == "--runs")
        o.runs = n;
      else if (key == "--calls")
        o.calls = n;
      else if (key == "--paced-calls")
        o.pacedCalls = n;
      else
        return false;
    }
  }
  // Pinned, the busy loops are those on the other cores.
  return !(o.pin && o.busyHalf);
}

// Where the callers and the servers run; empty: anywhere.
struct Placement {
  std::vector<int> callers, servers;
};

// Every thread of the process onto the cores; threads it starts later inherit them.
void pinThreads(pid_t pid, const std::vector<int>& cores) {
  if (cores.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cores) CPU_SET(c, &set);
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') sched_setaffinity(std::atoi(e->d_name), sizeof set, &set);
  closedir(dir);
}

double processCpu() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Figure {
  bool ok = false;
  double medianUs = 0, p99Us = 0;
  double clientCpuUs = 0, serverCpuUs = 0;  // per call
  double clientSleeps = 0;                  // per call
  // Floors only: the server side's sleeps per call (else negative), and the receives that could
  // block, all told.
  double serverSleeps = -1;
  uint64_t blockingReceives = 0;
  double cpuUs() const { return clientCpuUs + serverCpuUs; }
  // A polling floor that never blocked nor slept.
  bool polledOnly() const { return ok && blockingReceives == 0 && clientSleeps == 0 && serverSleeps == 0; }
};

Figure figureOf(std::vector<uint32_t> ns, double clientCpu, double serverCpu, uint64_t clientSleeps) {
  Figure f;
  if (ns.empty()) return f;
  std::sort(ns.begin(), ns.end());
  const double calls = double(ns.size());
  f.ok = true;
  f.medianUs = ns[ns.size() / 2] / 1000.0;
  f.p99Us = ns[ns.size() * 99 / 100] / 1000.0;
  f.clientCpuUs = clientCpu / calls * 1e6;
  f.serverCpuUs = serverCpu / calls * 1e6;
  f.clientSleeps = double(clientSleeps) / calls;
  return f;
}

// Times `calls` calls of `call` after a warm-up, back to back or one each period; the CPU is the
// server's (`serverCpu`) over the timed calls, and this process's, or paced, the calling thread's
// in the calls alone: the wake-up from the pause between calls, which costs tens of microseconds
// on a virtual machine, is not the call's. So are the sleeps.
template <typename Call, typename ServerCpu>
Figure timeCalls(int calls, nanoseconds period, Call call, ServerCpu serverCpu) {
  const int warmUp = std::max(100, calls / 20);
  std::vector<uint32_t> ns(static_cast<size_t>(calls));
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  double cpu0 = 0, server0 = 0;
  uint64_t sleeps0 = 0;
  bench::ThreadFigures inCalls, oneCall;
  for (int i = -warmUp; i < calls; ++i) {
    if (i == 0) {
      cpu0 = processCpu();
      server0 = serverCpu();
      sleeps0 = bench::threadSleeps();
    }
    if (period.count()) bench::sleepUntil(next, period);
    const bool paced = period.count() && i >= 0;
    if (paced) oneCall.start();
    const auto t0 = Clock::now();
    if (!call()) return {};
    if (i >= 0) ns[size_t(i)] = uint32_t(nanoseconds(Clock::now() - t0).count());
    if (paced) {
      oneCall.stop();
      inCalls.add(oneCall);
    }
  }
  const double server = serverCpu() - server0;
  if (period.count()) return figureOf(std::move(ns), inCalls.cpu, server, inCalls.sleeps);
  return figureOf(std::move(ns), processCpu() - cpu0, server, bench::threadSleeps() - sleeps0);
}

// One call a millisecond, in turns of kTurn calls with as many rounds of the blocking floor, one a
// millisecond too, on the calling thread: the floor runs where the calls run (the servers of both
// are woken onto that processor), beside the same load, and the scheduler sees each kind of wake-up
// for a while at a time, as in a run of its own. Each figure counts its own ticks alone, as
// timeCalls counts paced calls, and its server's CPU in its own turns.
constexpr int kTurn = 100;

template <typename Call, typename ServerCpu>
void timeBesideFloor(int calls, Call call, ServerCpu serverCpu, bench::BlockingRounds& floor, Figure* callFigure,
                     Figure* floorFigure) {
  auto floorCpu = [&floor] { return floor.serverRunSeconds(); };
  std::vector<uint32_t> ns[2];
  double server[2] = {0, 0};
  bench::ThreadFigures spent[2];
  uint64_t floorSleeps = 0, floorReceives = 0;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  // One tick of a kind; timed unless it warms up.
  auto tick = [&](int which, bool timed) {
    bench::sleepUntil(next, kPeriod);
    bench::ThreadFigures one;
    one.start();
    const auto t0 = Clock::now();
    if (!(which == 0 ? call() : floor.round())) return false;
    if (!timed) return true;
    ns[which].push_back(uint32_t(nanoseconds(Clock::now() - t0).count()));
    one.stop();
    spent[which].add(one);
    return true;
  };
  const int warmUp = std::max(100, calls / 20);
  for (int which = 0; which < 2; ++which)
    for (int i = 0; i < warmUp; ++i)
      if (!tick(which, false)) return;
  while (int(ns[1].size()) < calls) {
    for (int which = 0; which < 2; ++which) {
      const double server0 = which == 0 ? serverCpu() : floorCpu();
      const uint64_t floorSleeps0 = floor.serverSleeps(), floorReceives0 = floor.blockingReceives();
      for (int k = 0; k < kTurn && int(ns[which].size()) < calls; ++k)
        if (!tick(which, true)) return;
      server[which] += (which == 0 ? serverCpu() : floorCpu()) - server0;
      if (which == 1) {
        floorSleeps += floor.serverSleeps() - floorSleeps0;
        floorReceives += floor.blockingReceives() - floorReceives0;
      }
    }
  }
  *callFigure = figureOf(std::move(ns[0]), spent[0].cpu, server[0], spent[0].sleeps);
  *floorFigure = figureOf(std::move(ns[1]), spent[1].cpu, server[1], spent[1].sleeps);
  floorFigure->serverSleeps = double(floorSleeps) / calls;
  floorFigure->blockingReceives = floorReceives;
}

// TQ500_RxMsgCount in a child of its own: the card library finds the cards once per process, and
// every run has a driver host of its own. Paced, the calls take turns with rounds of the blocking
// floor on the same thread (*floor).
Figure rxMsgCount(const bench::DriverRun& driver, int calls, nanoseconds period, const Placement& where,
                  Figure* floor = nullptr) {
  struct Figures {
    Figure request, floor;
  };
  bench::SharedRecord<Figures> result;
  const pid_t host = driver.pid;
  testsupport::Child client([&] {
    // The floor's serving side is forked before the card library starts its threads.
    std::unique_ptr<bench::BlockingRounds> rounds;
    if (floor) {
      rounds = std::make_unique<bench::BlockingRounds>(bench::kRxMsgCountRequestBytes, bench::kRxMsgCountReplyBytes,
                                                       where.servers);
      if (!*rounds) return 1;
    }
    PortConfig config{0, 0xFFFFFFFF, 8, 0, 0};
    if (TQ500_ActiveBoard(0) != 0 || TQ500_Init(0, 1) != 0 || TQ500_Config(0, 1, &config) != 0) return 1;
    pinThreads(host, where.servers);
    pinThreads(getpid(), where.callers);
    // A result above the count's range is the card library's failure.
    auto call = [] { return TQ500_RxMsgCount(0, 1) == 0; };
    auto hostCpu = [host] { return bench::threadsRunSeconds(host, bench::kCardThreads); };
    if (rounds)
      timeBesideFloor(calls, call, hostCpu, *rounds, &result->request, &result->floor);
    else
      result->request = timeCalls(calls, period, call, hostCpu);
    TQ500_CloseBoard(0);
    return 0;
  });
  client.wait();
  const Figures f = *result;
  if (floor) *floor = f.floor;
  return f.request;
}

// A server that answers every request on its I/O thread at once, in a child process; or, asked
// with a first byte kLateByte, kLateReply later, as a driver whose answer waits for its device on
// the thread that took the request. It watches the clock meanwhile, for a sleep would end tens of
// microseconds late on a virtual machine.
constexpr uint8_t kLateByte = 2;
constexpr nanoseconds kLateReply = std::chrono::microseconds(120);

class ToyServer {
 public:
  explicit ToyServer(const Placement& where) : where_(where), child_([] { return serve(); }) {
    const auto giveUp = Clock::now() + std::chrono::seconds(10);
    while (platform::listDeviceInterfaces(kToyInterface).empty() && Clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto list = platform::listDeviceInterfaces(kToyInterface);
    if (!list.empty()) handle_ = platform::DeviceHandle::open(list[0].path);
  }
  ToyServer(const ToyServer&) = delete;
  ToyServer& operator=(const ToyServer&) = delete;

  Figure time(int calls, nanoseconds period, bool late = false) {
    if (!handle_) return {};
    uint8_t in[1] = {uint8_t(late ? kLateByte : 1)}, out[3];
    auto call = [&] {
      uint32_t n = 0;
      return handle_->control(0, in, sizeof in, out, sizeof out, &n) && n == sizeof out;
    };
    if (!call()) return {};  // served once before both are pinned
    const pid_t pid = child_.pid();
    pinThreads(pid, where_.servers);
    bench::ScopedAffinity pin(where_.callers);
    return timeCalls(calls, period, call, [pid] { return bench::threadsRunSeconds(pid, ""); });
  }

 private:
  static int serve() {
    static const uint8_t reply[3] = {0, 0, 0};
    platform::DeviceServerCallbacks cb;
    cb.onRequest = [](std::unique_ptr<platform::PendingRequest> r) {
      if (!r->input().empty() && r->input()[0] == kLateByte) {
        const auto due = Clock::now() + kLateReply;
        while (Clock::now() < due) {
        }
      }
      r->complete(STATUS_SUCCESS, reply);
    };
    platform::DeviceServer server(kToyInterface, kToyInterface, 0, std::move(cb));
    pause();
    return 0;
  }

  Placement where_;
  testsupport::Child child_;  // killed at the end
  std::unique_ptr<platform::DeviceHandle> handle_;
};

Figure floor(int calls, nanoseconds period, bench::PingPongKind kind, const Placement& where) {
  bench::PingPongSetup s;
  s.rounds = calls;
  s.warmUp = std::max(100, calls / 20);
  s.requestBytes = bench::kRxMsgCountRequestBytes;
  s.replyBytes = bench::kRxMsgCountReplyBytes;
  s.kind = kind;
  s.period = period;
  s.clientCores = where.callers;
  s.serverCores = where.servers;
  const bench::PingPong p = bench::socketPingPong(s);
  Figure f = figureOf(p.ns, p.clientCpuSeconds, p.serverCpuSeconds, p.clientSleeps);
  f.serverSleeps = p.ns.empty() ? -1 : double(p.serverSleeps) / double(p.ns.size());
  f.blockingReceives = p.blockingReceives;
  return f;
}

// The figures of one run, in the order they were taken.
struct Run {
  Figure polling, blockingBackToBack, request, transport;  // back to back
  Figure blocking, pacedRequest, pacedTransport;           // one a millisecond
  Figure lateTransport;                                    // back to back, each reply late
  bool ok() const {
    return polling.ok && blockingBackToBack.ok && request.ok && transport.ok && blocking.ok && pacedRequest.ok &&
           pacedTransport.ok && lateTransport.ok;
  }
};

void printFigure(const char* what, const Figure& f) {
  if (!f.ok) {
    std::printf("    %-42s none\n", what);
    return;
  }
  std::printf("    %-42s median %7.2f us  p99 %7.2f us  CPU %7.2f us/call\n", what, f.medianUs, f.p99Us, f.cpuUs());
  std::printf("    %-42s client CPU %7.2f us/call, sleeps %.2f/call; server CPU %7.2f us/call", "", f.clientCpuUs,
              f.clientSleeps, f.serverCpuUs);
  if (f.serverSleeps >= 0)
    std::printf(", sleeps %.2f/call; receives that could block %llu", f.serverSleeps,
                static_cast<unsigned long long>(f.blockingReceives));
  std::printf("\n");
}

void printPollingFloor(const Figure& f) {
  printFigure("socket ping-pong polling, no yield (floor)", f);
  if (f.polledOnly())
    std::printf("    %-42s polled only: no blocking call, no sleep\n", "");
  else if (f.ok)
    std::printf("    %-42s NOT a polling floor: it blocked or slept; left out of the medians\n", "");
}

void printRatio(const char* what, const Figure& f, const Figure& floor, double goal = 0) {
  if (!f.ok || !floor.ok) {
    std::printf("    %-42s no figure%s\n", what, goal > 0 ? "  (goal: no verdict)" : "");
    return;
  }
  const double ratio = f.medianUs / floor.medianUs;
  std::printf("    %-42s round trip %.2fx  CPU %.2fx", what, ratio, f.cpuUs() / floor.cpuUs());
  if (goal > 0) std::printf("  (goal: round trip at most %.2fx: %s)", goal, ratio <= goal ? "met" : "MISSED");
  std::printf("\n");
}

void printRun(const Run& r) {
  // A polling floor that blocked is no floor of its kind: no ratio to it.
  Figure polling = r.polling;
  polling.ok = polling.polledOnly();
  std::printf("  back to back\n");
  printFigure("TQ500_RxMsgCount", r.request);
  printFigure("control request, transport alone", r.transport);
  printPollingFloor(r.polling);
  printFigure("blocking socket ping-pong", r.blockingBackToBack);
  printRatio("TQ500_RxMsgCount / polling floor", r.request, polling, kPollingGoal);
  printRatio("transport alone / polling floor", r.transport, polling);
  std::printf("  one call a millisecond\n");
  printFigure("TQ500_RxMsgCount", r.pacedRequest);
  printFigure("control request, transport alone", r.pacedTransport);
  printFigure("blocking socket ping-pong (floor)", r.blocking);
  printRatio("TQ500_RxMsgCount / blocking floor", r.pacedRequest, r.blocking, kBlockingGoal);
  printRatio("transport alone / blocking floor", r.pacedTransport, r.blocking);
  std::printf("  each reply %lld us late, back to back\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(kLateReply).count()));
  printFigure("control request, transport alone", r.lateTransport);
  std::fflush(stdout);
}

// The median of each figure over the runs in which it is what it says.
Run medians(const std::vector<Run>& runs) {
  auto med = [&](Figure Run::*which) {
    std::vector<double> m, p, c, s, cs, ss;
    Figure f;
    for (const Run& r : runs) {
      const Figure& x = r.*which;
      if (which == &Run::polling && !x.polledOnly()) continue;
      m.push_back(x.medianUs);
      p.push_back(x.p99Us);
      c.push_back(x.clientCpuUs);
      s.push_back(x.serverCpuUs);
      cs.push_back(x.clientSleeps);
      ss.push_back(x.serverSleeps);
      f.blockingReceives += x.blockingReceives;
    }
    if (m.empty()) return f;
    f.ok = true;
    f.medianUs = bench::median(m);
    f.p99Us = bench::median(p);
    f.clientCpuUs = bench::median(c);
    f.serverCpuUs = bench::median(s);
    f.clientSleeps = bench::median(cs);
    f.serverSleeps = bench::median(ss);
    return f;
  };
  return Run{med(&Run::polling),  med(&Run::blockingBackToBack), med(&Run::request),       med(&Run::transport),
             med(&Run::blocking), med(&Run::pacedRequest),       med(&Run::pacedTransport), med(&Run::lateTransport)};
}

// The callers' and servers' cores of --pin, and a busy loop on each other core.
struct PinnedMachine {
  Placement where;
  std::vector<std::unique_ptr<bench::BusyLoops>> busy;
  std::string others;

  explicit PinnedMachine(std::vector<int> cpus) {
    const std::vector<int> allowed = bench::allowedCores();
    if (cpus.empty() && allowed.size() >= 2) cpus = {allowed[0], allowed[1]};
    if (cpus.size() != 2) return;
    where = {{cpus[0]}, {cpus[1]}};
    for (int c : allowed) {
      if (c == cpus[0] || c == cpus[1]) continue;
      bench::ScopedAffinity pin({c});
      busy.push_back(std::make_unique<bench::BusyLoops>(1));
      others += (others.empty() ? "" : ",") + std::to_string(c);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::printf("request_bench: load average at start %s; %d runs of %d calls back to back and %d one a "
              "millisecond\n",
              bench::loadAverage().c_str(), o.runs, o.calls, o.pacedCalls);
  std::unique_ptr<bench::BusyLoops> busyHalf;
  std::unique_ptr<PinnedMachine> pinned;
  Placement where;
  if (o.pin) {
    pinned = std::make_unique<PinnedMachine>(o.cpus);
    if (pinned->where.callers.empty()) {
      std::fputs("request_bench: --pin needs two cores\n", stderr);
      return 2;
    }
    where = pinned->where;
    std::printf("pinned: callers on core %d, servers (tq500drv too) on core %d, a busy loop on each of cores %s; "
                "the processes that serve and call requests pinned after their first request\n",
                where.callers[0], where.servers[0], pinned->others.empty() ? "(none)" : pinned->others.c_str());
  } else if (o.busyHalf) {
    busyHalf = std::make_unique<bench::BusyLoops>(std::max(1L, sysconf(_SC_NPROCESSORS_ONLN) / 2));
    std::printf("a busy loop on each of %zu cores, not pinned\n", busyHalf->count());
  }
  std::fflush(stdout);
  const auto bin = bench::programDir();
  std::vector<Run> runs;
  for (int i = 1; i <= o.runs; ++i) {
    bench::DriverRun driver(bin, {"--bus", "requests", "--card", "9030:0"}, 1);
    if (!driver.up) {
      std::printf("run %d: the driver host did not come up\n", i);
      continue;
    }
    ToyServer toy(where);
    Run r;
    r.polling = floor(o.calls, nanoseconds(0), bench::PingPongKind::Polling, where);
    r.blockingBackToBack = floor(o.calls, nanoseconds(0), bench::PingPongKind::Blocking, where);
    r.request = rxMsgCount(driver, o.calls, nanoseconds(0), where);
    r.transport = toy.time(o.calls, nanoseconds(0));
    r.pacedRequest = rxMsgCount(driver, o.pacedCalls, kPeriod, where, &r.blocking);
    r.pacedTransport = toy.time(o.pacedCalls, kPeriod);
    r.lateTransport = toy.time(o.pacedCalls, nanoseconds(0), true);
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
