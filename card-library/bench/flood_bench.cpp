// Figures of the driver host tq500drv and the debug monitor under clients that claim resources and
// never finish what they began. Prints figures; not a pass/fail test.
//
//   memory      1,000 clients of card 0, each announcing a request of 1 MiB and sending 100 bytes
//               of it: the host's resident memory before and at its peak, and how long after the
//               last of them was connected the host had dropped them all
//   activation  a flood of 20,500 such clients of card 0 from two processes, each made again as soon
//               as the host drops it: how long a fresh program takes for
//               TQ500_ActiveBoard(0), discovery included, and then TQ500_CloseBoard(0); the host's
//               memory and the flood's figures meanwhile
//   spares      5,500 clients that said hello and stay, on each of the four cards, made again when
//               refused: more open handles than the host has descriptors, so every device server
//               refuses new clients with its spare descriptor
//   after each flood, the host's descriptors on /dev/null against their number before it: a spare
//   one per device server, and any it inherited
//   mixed       one client per card, half-way through a request on its socket, puts another into
//               its ring (which the host cannot take before the first is whole): the host's CPU
//               until it drops them at their time limit, as a share of one core
//   kicks       six clients of card 0 sending kicks without end: how long a fresh program takes
//               for TQ500_ActiveBoard(0), and its TQ500_RxMsgCount(0, 1) times over many calls
//   monitor     TQ500_DEBUG_MONITOR started on a file: a sparse one of 1 GiB, 10,238,976 bytes of
//               CR LF, as many without a line break, and the largest the log takes (9,999 lines of 100
//               characters): how long until it has opened or refused it and until it has taken a first
//               text, and its peak memory
//
// Every part starts its own tq500drv (four cards) from the directory of this program in a fresh
// runtime directory. A flood process raises its soft descriptor limit to the hard one; the limits
// are printed.
//
// Usage: flood_bench [--runs R] [--limit SECONDS]
#include <signal.h>
#include <sys/resource.h>
#include <sys/timerfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_processes.h"
#include "platform/tests/support/connection_flood.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/process_status.h"
#include "platform/tests/support/raw_device_client.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/spawned_process.h"
#include "platform/unique_fd.h"
#include "platform/window_channel.h"
#include "tq500.h"
#include "tq500_ioctl.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::SharedRecord;
using testsupport::FloodCounters;

constexpr size_t kMemoryClients = 1000;
constexpr uint32_t kDeclared = 1u << 20;
constexpr size_t kSent = 100;
constexpr size_t kFloodConnections = 20500;
constexpr int kFloodProcesses = 2;
constexpr int kServers = 4;
constexpr int kMonitorLimit = 60;  // seconds the monitor may take for a file
constexpr size_t kIdleClientsPerCard = 5500;
constexpr int kSparesFloodSeconds = 3;
constexpr auto kMixedWatch = std::chrono::milliseconds(1500);  // within the host's 2 s limit
constexpr int kKickers = 6;
constexpr int kCountCalls = 3000;
constexpr double kSlowCallMs = 50;

struct Options {
  int runs = 5;
  int limit = 30;  // seconds a program may take before it counts as locked out
};

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (key == "--runs" && value > 0)
      o.runs = value;
    else if (key == "--limit" && value > 0)
      o.limit = value;
    else
      return false;
  }
  return argc % 2 == 1;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }
double mib(long kib) { return kib / 1024.0; }

// "soft S, hard H" of the process's descriptor limit.
std::string limitsOf(pid_t pid) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  std::string line;
  while (std::getline(limits, line)) {
    if (line.rfind("Max open files", 0) != 0) continue;
    std::istringstream fields(line.substr(14));
    std::string soft, hard;
    fields >> soft >> hard;
    return "soft " + soft + ", hard " + hard;
  }
  return "?";
}

// A flood of half-written requests in a process of its own, killed with the object; it may last
// as long as a part of the bench (an hour at most).
class Flood : public testsupport::FloodProcess {
 public:
  Flood(const std::string& path, size_t count, bool remake)
      : FloodProcess(path, testsupport::halfWrittenRequest(kDeclared, kSent), count, remake, 3600) {}
};

// The host's spare descriptors (links to /dev/null, its standard input's among them when it is
// one) once the flood is gone and the host had a moment, against their number before it.
void printReserves(pid_t host, int before) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::printf("  descriptors on /dev/null (a spare one per device server): %d before the flood, %d after it; "
              "%d descriptors open in all\n",
              before, testsupport::descriptorsTo(host, "/dev/null"), testsupport::openDescriptors(host));
}

void memoryPart(const fs::path& bin) {
  std::printf("memory: %zu clients of card 0, each announcing %u bytes and sending %zu\n", kMemoryClients,
              unsigned{kDeclared}, kSent);
  bench::DriverRun driver(bin, {}, kServers);
  if (!driver.up) {
    std::printf("  the driver host did not come up\n");
    return;
  }
  const int spares = testsupport::descriptorsTo(driver.pid, "/dev/null");
  const long before = testsupport::statusKiB(driver.pid, "VmRSS");
  const double cpuBefore = bench::processCpuSeconds(driver.pid);
  long peak = before;
  {
    Flood flood(driver.host.devices()[0].path, kMemoryClients, false);
    const auto start = Clock::now();
    Clock::time_point allMade{}, allDropped{};
    while (Clock::now() - start < std::chrono::seconds(60)) {
      peak = std::max(peak, testsupport::statusKiB(driver.pid, "VmRSS"));
      const FloodCounters& c = flood.counters();
      if (allMade == Clock::time_point{} && c.made.load() >= kMemoryClients) allMade = Clock::now();
      if (c.failed.load() || c.closed.load() >= kMemoryClients) {
        allDropped = Clock::now();
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::printf("  host resident memory: %.1f MiB before, %.1f MiB at the peak (+%.1f MiB)\n", mib(before),
                mib(peak), mib(peak - before));
    if (allDropped != Clock::time_point{} && allMade != Clock::time_point{})
      std::printf("  all %zu connected after %.2f s; all dropped by the host %.2f s after the last was connected\n",
                  kMemoryClients, seconds(allMade - start), seconds(allDropped - allMade));
    else
      std::printf("  after 60 s the host had dropped %llu of %llu connections\n",
                  static_cast<unsigned long long>(flood.counters().closed.load()),
                  static_cast<unsigned long long>(flood.counters().made.load()));
    std::printf("  host CPU meanwhile: %.2f s\n", bench::processCpuSeconds(driver.pid) - cpuBefore);
  }
  printReserves(driver.pid, spares);
}

// Whether the forked program ended within the limit; killed when not.
bool finishedInTime(pid_t pid, const Options& o) {
  const auto end = Clock::now() + std::chrono::seconds(o.limit);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      ::kill(pid, SIGKILL);
      testsupport::waitChild(pid);
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct Activation {
  double activate = -1, close = -1;
  int activateResult = -1, closeResult = -1;
};

// TQ500_ActiveBoard(0) and TQ500_CloseBoard(0) in a fresh process: the library finds the cards first.
bool activateOnce(const Options& o, Activation* out) {
  SharedRecord<Activation> record;
  const pid_t pid = testsupport::forkChild([&] {
    const auto t0 = Clock::now();
    record->activateResult = TQ500_ActiveBoard(0);
    const auto t1 = Clock::now();
    record->activate = seconds(t1 - t0);
    record->closeResult = TQ500_CloseBoard(0);
    record->close = seconds(Clock::now() - t1);
    return 0;
  });
  if (!finishedInTime(pid, o)) return false;
  *out = *record;
  return true;
}

void activationPart(const fs::path& bin, const Options& o) {
  std::printf("activation: %zu half-written requests on card 0 from %d processes, made again when dropped\n",
              kFloodConnections, kFloodProcesses);
  bench::DriverRun driver(bin, {}, kServers);
  if (!driver.up) {
    std::printf("  the driver host did not come up\n");
    return;
  }
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  std::printf("  descriptor limits: driver host %s; flood processes soft %llu, raised to their hard %llu\n",
              limitsOf(driver.pid).c_str(), static_cast<unsigned long long>(own.rlim_cur),
              static_cast<unsigned long long>(own.rlim_max));
  const int spares = testsupport::descriptorsTo(driver.pid, "/dev/null");
  const long before = testsupport::statusKiB(driver.pid, "VmRSS");
  Activation quiet;
  if (activateOnce(o, &quiet))
    std::printf("  without a flood: TQ500_ActiveBoard %.3f s (result %d), TQ500_CloseBoard %.3f s (result %d)\n",
                quiet.activate, quiet.activateResult, quiet.close, quiet.closeResult);
  {
    std::vector<std::unique_ptr<Flood>> floods;
    for (int i = 0; i < kFloodProcesses; ++i)
      floods.push_back(std::make_unique<Flood>(driver.host.devices()[0].path, kFloodConnections / kFloodProcesses, true));
    const auto start = Clock::now();
    auto held = [&] {
      uint64_t n = 0;
      for (auto& f : floods) n += f->counters().held.load();
      return n;
    };
    auto made = [&] {
      uint64_t n = 0;
      for (auto& f : floods) n += f->counters().made.load();
      return n;
    };
    while (made() < kFloodConnections && Clock::now() - start < std::chrono::seconds(20))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::printf("  flood: %llu connections made in %.2f s, %llu held by the flood now\n",
                static_cast<unsigned long long>(made()), seconds(Clock::now() - start),
                static_cast<unsigned long long>(held()));
    for (int run = 1; run <= o.runs; ++run) {
      Activation a;
      if (activateOnce(o, &a))
        std::printf("  run %d: TQ500_ActiveBoard %.3f s (result %d), TQ500_CloseBoard %.3f s (result %d); "
                    "host %.1f MiB resident, %d descriptors\n",
                    run, a.activate, a.activateResult, a.close, a.closeResult,
                    mib(testsupport::statusKiB(driver.pid, "VmRSS")), testsupport::openDescriptors(driver.pid));
      else
        std::printf("  run %d: not done after %d s; host %.1f MiB resident, %d descriptors\n", run, o.limit,
                    mib(testsupport::statusKiB(driver.pid, "VmRSS")), testsupport::openDescriptors(driver.pid));
    }
    std::printf("  flood at the end: %llu connections made, %llu dropped by the host, %llu held\n",
                static_cast<unsigned long long>(made()),
                static_cast<unsigned long long>([&] {
                  uint64_t n = 0;
                  for (auto& f : floods) n += f->counters().closed.load();
                  return n;
                }()),
                static_cast<unsigned long long>(held()));
    std::printf("  host resident memory: %.1f MiB before the flood, %.1f MiB at its end, %.1f MiB at most\n",
                mib(before), mib(testsupport::statusKiB(driver.pid, "VmRSS")),
                mib(testsupport::statusKiB(driver.pid, "VmHWM")));
  }
  printReserves(driver.pid, spares);
}

// Clients that said hello hold open handles for good: more of them than the host has descriptors
// make every device server refuse new clients with its spare descriptor, the four at once.
void sparesPart(const fs::path& bin, const Options& o) {
  std::printf("spares: %zu clients that said hello and stay, on each of the %d cards (one process each), "
              "made again when refused, for %d s\n",
              kIdleClientsPerCard, kServers, kSparesFloodSeconds);
  bench::DriverRun driver(bin, {}, kServers);
  if (!driver.up) {
    std::printf("  the driver host did not come up\n");
    return;
  }
  const int spares = testsupport::descriptorsTo(driver.pid, "/dev/null");
  {
    std::vector<std::unique_ptr<testsupport::FloodProcess>> floods;
    for (const auto& device : driver.host.devices())
      floods.push_back(std::make_unique<testsupport::FloodProcess>(device.path, testsupport::deviceHello(),
                                                                   kIdleClientsPerCard, true));
    std::this_thread::sleep_for(std::chrono::seconds(kSparesFloodSeconds));
    uint64_t made = 0, refused = 0;
    for (const auto& f : floods) {
      made += f->counters().made.load();
      refused += f->counters().closed.load();
    }
    std::printf("  %llu clients made, %llu refused; host %d descriptors open\n", static_cast<unsigned long long>(made),
                static_cast<unsigned long long>(refused), testsupport::openDescriptors(driver.pid));
    Activation a;
    if (activateOnce(o, &a))
      std::printf("  meanwhile: TQ500_ActiveBoard %.3f s (result %d)\n", a.activate, a.activateResult);
  }
  printReserves(driver.pid, spares);
}

// One client per card: a request through the ring, so that the host watches that ring; then half
// a request through the socket and a whole one into the ring, which waits for the first.
void mixedPart(const fs::path& bin, const Options& o) {
  std::printf("mixed: one client per card half-way through a socket request, another in its ring; "
              "host CPU over %.1f s (load %s)\n",
              std::chrono::duration<double>(kMixedWatch).count(), bench::loadAverage().c_str());
  bench::DriverRun driver(bin, {}, kServers);
  if (!driver.up) {
    std::printf("  the driver host did not come up\n");
    return;
  }
  for (int run = 1; run <= o.runs; ++run) {
    std::vector<std::unique_ptr<testsupport::RawDeviceClient>> clients;
    bool ready = true;
    for (const auto& device : driver.host.devices()) {
      auto c = std::make_unique<testsupport::RawDeviceClient>(device.path);
      std::array<uint8_t, 16> out{};
      NTSTATUS status = 0;
      const platform::wire::RequestHeader half{platform::wire::kRequestMagic, tq500::IOCTL_TQ500_GET_DRIVER_VERSION,
                                               100, 16};
      const std::vector<uint8_t> part(10, 0);
      ready = ready && c->channel && c->ringRequest(tq500::IOCTL_TQ500_GET_DRIVER_VERSION, {}, 16) &&
              c->ringReply(out, &status) >= 0 && c->send(half, part) &&
              testsupport::eventually([&] { return c->allRead(); }) &&
              c->ringRequest(tq500::IOCTL_TQ500_GET_DRIVER_VERSION, {}, 16);
      clients.push_back(std::move(c));
    }
    if (!ready) {
      std::printf("  run %d: a client could not be set up\n", run);
      continue;
    }
    const auto start = Clock::now();
    const double hostBefore = bench::threadsRunSeconds(driver.pid, bench::kCardThreads);
    const double allBefore = bench::processCpuSeconds(driver.pid);
    std::this_thread::sleep_for(kMixedWatch);
    const double watched = seconds(Clock::now() - start);
    const double host = bench::threadsRunSeconds(driver.pid, bench::kCardThreads) - hostBefore;
    const double all = bench::processCpuSeconds(driver.pid) - allBefore;
    int dropped = 0;
    for (auto& c : clients) dropped += c->dropped() ? 1 : 0;
    std::printf("  run %d: host %.1f %% of a core without the cards' threads (%.1f %% with them); "
                "%d of %zu clients dropped %.2f s after the watch began\n",
                run, 100 * host / watched, 100 * all / watched, dropped, clients.size(), seconds(Clock::now() - start));
  }
}

// A client of the board that never stops sending kicks, in a process of its own, killed with the
// object.
std::unique_ptr<testsupport::Child> kicker(const std::string& path) {
  return std::make_unique<testsupport::Child>([&] {
    testsupport::RawDeviceClient c(path);
    if (c.channel) c.kickWithoutEnd();  // until the host drops it, or the object kills it
    return 0;
  }, 600);
}

// Whether the kicker still runs; one that ended is reaped by the look.
bool stillRunning(const testsupport::Child& kicker) {
  return kicker.pid() > 0 && ::waitpid(kicker.pid(), nullptr, WNOHANG) == 0;
}

struct CountTimes {
  Activation activation;
  int calls = 0;
  int slow = 0;  // over kSlowCallMs
  uint16_t firstResult = 0;
  double p50 = -1, p99 = -1, max = -1;  // ms
};

// TQ500_ActiveBoard(0) in a fresh process, then TQ500_RxMsgCount(0, 1) kCountCalls times, each timed,
// then TQ500_CloseBoard(0).
bool countOnce(const Options& o, CountTimes* out) {
  SharedRecord<CountTimes> record;
  const pid_t pid = testsupport::forkChild([&] {
    CountTimes& r = *record;
    const auto t0 = Clock::now();
    r.activation.activateResult = TQ500_ActiveBoard(0);
    r.activation.activate = seconds(Clock::now() - t0);
    std::vector<double> ms;
    ms.reserve(kCountCalls);
    for (int i = 0; i < kCountCalls; ++i) {
      const auto t = Clock::now();
      const uint16_t n = TQ500_RxMsgCount(0, 1);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
      if (i == 0) r.firstResult = n;
    }
    std::sort(ms.begin(), ms.end());
    r.calls = kCountCalls;
    r.slow = int(ms.end() - std::upper_bound(ms.begin(), ms.end(), kSlowCallMs));
    r.p50 = ms[ms.size() / 2];
    r.p99 = ms[ms.size() * 99 / 100];
    r.max = ms.back();
    const auto t1 = Clock::now();
    r.activation.closeResult = TQ500_CloseBoard(0);
    r.activation.close = seconds(Clock::now() - t1);
    return 0;
  });
  if (!finishedInTime(pid, o)) return false;
  *out = *record;
  return true;
}

void printCount(const char* what, const Options& o) {
  CountTimes t;
  if (!countOnce(o, &t)) {
    std::printf("  %s: not done after %d s\n", what, o.limit);
    return;
  }
  std::printf("  %s: TQ500_ActiveBoard %.3f s (result %d); TQ500_RxMsgCount over %d calls (first gave %u): "
              "p50 %.3f ms, p99 %.3f ms, max %.3f ms, %d over %.0f ms; TQ500_CloseBoard result %d\n",
              what, t.activation.activate, t.activation.activateResult, t.calls, unsigned{t.firstResult}, t.p50, t.p99,
              t.max, t.slow, kSlowCallMs, t.activation.closeResult);
}

void kicksPart(const fs::path& bin, const Options& o) {
  std::printf("kicks: %d clients of card 0 sending kicks without end (load %s)\n", kKickers,
              bench::loadAverage().c_str());
  bench::DriverRun driver(bin, {}, kServers);
  if (!driver.up) {
    std::printf("  the driver host did not come up\n");
    return;
  }
  printCount("without them", o);
  std::vector<std::unique_ptr<testsupport::Child>> kickers;
  for (int i = 0; i < kKickers; ++i) kickers.push_back(kicker(driver.host.devices()[0].path));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double cpuBefore = bench::processCpuSeconds(driver.pid);
  const auto start = Clock::now();
  for (int run = 1; run <= o.runs; ++run) printCount(("run " + std::to_string(run)).c_str(), o);
  const int running = int(std::count_if(kickers.begin(), kickers.end(), [](auto& k) { return stillRunning(*k); }));
  std::printf("  host CPU meanwhile %.0f %% of a core; %d of %d kickers still connected (load %s)\n",
              100 * (bench::processCpuSeconds(driver.pid) - cpuBefore) / seconds(Clock::now() - start), running,
              kKickers, bench::loadAverage().c_str());
}

// Seconds from `start` until the monitor's window has taken `text` (its event loop runs, its own
// or that of its failure message's box), at most until `deadline`; negative when it did not.
double secondsUntilTaken(testsupport::SpawnedProcess& monitor, const char* text, Clock::time_point start,
                         Clock::time_point deadline) {
  while (Clock::now() < deadline && !monitor.exited()) {
    if (const std::optional<platform::WindowRef> window = platform::WindowRef::find("TQ500_DEBUG_MONITOR")) {
      // A window that does not serve holds the send: the timer ends it at the deadline.
      const platform::UniqueFd limit(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC));
      const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
      itimerspec at{};
      at.it_value.tv_sec = std::max<long>(0, left.count() / 1'000'000'000);
      at.it_value.tv_nsec = std::max<long>(1, left.count() % 1'000'000'000);
      timerfd_settime(limit.get(), 0, &at, nullptr);
      if (window->sendCopyData(0, text, uint32_t(std::strlen(text) + 1), limit.get())) return seconds(Clock::now() - start);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return -1;
}

void monitorPart(const fs::path& bin) {
  testsupport::RuntimeDir dir;
  std::printf("monitor: TQ500_DEBUG_MONITOR started offscreen on a file (load average %s); how long until\n"
              "  its window took an empty text (the file opened or refused), and then a first text (the log\n"
              "  counts its lines, laying all of them out); its peak resident memory at each\n",
              bench::loadAverage().c_str());
  const std::string hundred = [] {
    std::string line;
    while (line.size() < 100) line += "a\t";  // the slowest text to lay out that was found
    return line;
  }();
  const struct {
    const char* name;
    const char* what;
    std::function<void(std::ofstream&)> write;
  } files[] = {
      {"huge.log", "a sparse file of 1 GiB", nullptr},
      {"empty-lines.log", "10,238,976 bytes of CR LF",
       [](std::ofstream& f) { for (int i = 0; i < 10'238'976 / 2; ++i) f << "\r\n"; }},
      {"one-line.log", "10,238,976 bytes, no line break", [](std::ofstream& f) { f << std::string(10'238'976, 'x'); }},
      {"largest.log", "9,999 lines of 100 characters, a and tab",
       [&](std::ofstream& f) { for (int i = 0; i < 9999; ++i) f << (i ? "\r\n" : "") << hundred; }},
  };
  testsupport::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
  for (const auto& file : files) {
    const fs::path path = dir.path() / file.name;
    {
      std::ofstream f(path, std::ios::binary);
      if (file.write) file.write(f);
    }
    if (!file.write) fs::resize_file(path, uint64_t(1) << 30);  // sparse: no disk taken
    testsupport::SpawnedProcess monitor({(bin / "TQ500_DEBUG_MONITOR").string(), path.string()},
                                        testsupport::SpawnOutput{(dir.path() / "monitor.out").string()});
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(kMonitorLimit);
    const double opened = secondsUntilTaken(monitor, "", start, deadline);
    const long openedPeak = testsupport::statusKiB(monitor.pid(), "VmHWM");
    const double texted = opened < 0 ? -1 : secondsUntilTaken(monitor, "a first text\r\n", start, deadline);
    const long textedPeak = testsupport::statusKiB(monitor.pid(), "VmHWM");
    std::printf("  %-42s ", file.what);
    if (opened < 0)
      std::printf("not served within %d s, peak %.1f MiB\n", kMonitorLimit, mib(openedPeak));
    else if (texted < 0)
      std::printf("%.2f s, peak %.1f MiB; no first text within %d s\n", opened, mib(openedPeak), kMonitorLimit);
    else
      std::printf("%.2f s, peak %.1f MiB; first text at %.2f s, peak %.1f MiB\n", opened, mib(openedPeak), texted,
                  mib(textedPeak));
    std::fflush(stdout);
    monitor.stop(SIGKILL);
  }
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs("usage: flood_bench [--runs R] [--limit SECONDS]\n", stderr);
    return 2;
  }
  std::printf("flood_bench: load average at start %s\n", bench::loadAverage().c_str());
  std::fflush(stdout);
  const fs::path bin = bench::programDir();
  memoryPart(bin);
  std::fflush(stdout);
  activationPart(bin, o);
  std::fflush(stdout);
  sparesPart(bin, o);
  std::fflush(stdout);
  mixedPart(bin, o);
  std::fflush(stdout);
  kicksPart(bin, o);
  std::fflush(stdout);
  monitorPart(bin);
  std::printf("flood_bench: load average at end %s\n", bench::loadAverage().c_str());
  return 0;
}
