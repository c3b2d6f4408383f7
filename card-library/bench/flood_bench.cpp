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
//   monitor     TQ500_DEBUG_MONITOR started on a sparse file of 1 GiB: its peak memory in its first
//               seconds
//
// Every part starts its own tq500drv (four cards) from the directory of this program in a fresh
// runtime directory. A flood process raises its soft descriptor limit to the hard one; the limits
// are printed.
//
// Usage: flood_bench [--runs R] [--limit SECONDS]
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_processes.h"
#include "platform/tests/support/connection_flood.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/process_status.h"
#include "platform/tests/support/scoped_env.h"
#include "platform/tests/support/spawned_process.h"
#include "tq500.h"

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
constexpr int kMonitorWatch = 3;
constexpr size_t kIdleClientsPerCard = 5500;
constexpr int kSparesFloodSeconds = 3;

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

void monitorPart(const fs::path& bin) {
  testsupport::RuntimeDir dir;
  const fs::path file = dir.path() / "huge.log";
  {
    std::ofstream f(file);
  }
  fs::resize_file(file, uint64_t(1) << 30);  // sparse: no disk taken
  std::printf("monitor: TQ500_DEBUG_MONITOR started offscreen on a sparse file of 1 GiB, watched for %d s\n",
              kMonitorWatch);
  testsupport::ScopedEnv offscreen("QT_QPA_PLATFORM", "offscreen");
  testsupport::SpawnedProcess monitor({(bin / "TQ500_DEBUG_MONITOR").string(), file.string()},
                                      testsupport::SpawnOutput{(dir.path() / "monitor.out").string()});
  const auto start = Clock::now();
  long peak = 0;
  while (Clock::now() - start < std::chrono::seconds(kMonitorWatch) && !monitor.exited()) {
    peak = std::max(peak, testsupport::statusKiB(monitor.pid(), "VmHWM"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Refused, it waits for its message box to be answered; nobody answers offscreen.
  std::printf("  peak resident memory %.1f MiB, %.1f MiB at the end; %s\n", mib(peak),
              mib(testsupport::statusKiB(monitor.pid(), "VmRSS")),
              monitor.exited() ? "it ended" : "still running (its message box open), stopped");
  monitor.stop(SIGKILL);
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
  monitorPart(bin);
  std::printf("flood_bench: load average at end %s\n", bench::loadAverage().c_str());
  return 0;
}
