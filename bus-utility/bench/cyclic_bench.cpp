// Accuracy of cyclic sending on the virtual bus: the program's own cyclic-send threads on one
// plain port and on eight plain ports at once (five rows each), and a TQ500 card's own cyclic
// table through tq500drv. For periods of 1, 10 and 100 ms it prints the mean period and the
// 50th/99th percentile of the deviation of each interval from the period, taken from the bus time
// stamps that `canbus dump` (a second process) prints, and the CPU use: this process's, which runs
// the eight cyclic-send threads as Korvane does, for the plain ports, and tq500drv's for the card.
// First the floor of a sender that sleeps: how late its wake-ups come on this machine now.
// Prints figures, with the load average; not a pass/fail test.
// Usage: cyclic_bench [SECONDS_PER_FIGURE]   (default 30)
//
// Runs its own tq500drv and canbus from the directory of this program, in a fresh runtime
// directory.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bus-utility/core/cyclic_send_thread.h"
#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/core/worker_wake.h"
#include "platform/clocks.h"
#include "platform/tests/support/driver_host_process.h"
#include "platform/tests/support/runtime_dir.h"
#include "platform/tests/support/spawned_process.h"
#include "process_figures.h"

namespace {

namespace fs = std::filesystem;
using korvane::state;

class NoSink : public korvane::CyclicErrorSink {
 public:
  void post(const korvane::CyclicStopReport& r) override {
    std::fprintf(stderr, "cyclic_bench: port %d stopped, result %u\n", r.port + 1, r.result);
  }
};

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One `canbus dump` per bus, writing into the runtime directory.
class Dumps {
 public:
  Dumps(const fs::path& bin, const fs::path& dir, const std::vector<std::string>& buses) {
    for (const std::string& bus : buses) {
      files_.push_back(dir / ("dump-" + bus + "-" + std::to_string(counter_++) + ".txt"));
      procs_.push_back(std::make_unique<testsupport::SpawnedProcess>(
          std::vector<std::string>{(bin / "canbus").string(), "dump", bus},
          testsupport::SpawnOutput{files_.back().string()}));
    }
    // canbus hears only frames sent after it attached; give it a moment before sending.
    platform::sleepMs(500);
  }
  // Intervals in ms between consecutive frames of each identifier, over all buses.
  std::vector<double> intervalsMs() {
    for (auto& p : procs_) p->stop();
    std::vector<double> intervals;
    for (const fs::path& f : files_) {
      std::map<std::string, double> last;
      std::istringstream in(readFile(f));
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty() || line[0] != '(') continue;
        const double t = std::strtod(line.c_str() + 1, nullptr);
        const size_t blank = line.rfind(' ');
        const std::string id = line.substr(blank + 1, line.find('#', blank) - blank - 1);
        auto it = last.find(id);
        if (it != last.end()) intervals.push_back((t - it->second) * 1000.0);
        last[id] = t;
      }
    }
    return intervals;
  }

 private:
  static inline int counter_ = 0;
  std::vector<fs::path> files_;
  std::vector<std::unique_ptr<testsupport::SpawnedProcess>> procs_;
};

void printFigure(const char* label, int periodMs, std::vector<double> intervals, double cpu = -1) {
  if (intervals.empty()) {
    std::printf("%-22s %4d ms: no frames seen\n", label, periodMs);
    return;
  }
  double sum = 0;
  std::vector<double> dev;
  for (double i : intervals) {
    sum += i;
    dev.push_back(std::fabs(i - periodMs));
  }
  std::sort(dev.begin(), dev.end());
  const auto pct = [&](double q) {
    return dev[std::min(dev.size() - 1, static_cast<size_t>(q * dev.size()))];
  };
  const double mean = sum / intervals.size();
  std::printf(
      "%-22s %4d ms: mean %9.4f ms (%+7.3f %%), deviation p50 %7.3f ms p99 %7.3f ms max %8.3f ms, "
      "%zu intervals",
      label, periodMs, mean, (mean - periodMs) * 100.0 / periodMs, pct(0.50), pct(0.99), dev.back(),
      intervals.size());
  if (cpu >= 0) std::printf(", CPU %.1f %% of a core", cpu);
  std::printf(" (load %s)\n", bench::loadAverage().c_str());
  std::fflush(stdout);
}

// Opens plain board 0 as an opening would leave it, for the cyclic-send threads.
bool openPlainBoard(const char* model, uint8_t portCount) {
  korvane::ProgramState& s = state();
  korvane::resetToProgramStart(s);
  s.boardTable[0] = korvane::BoardEntry{model, 0, portCount};
  s.selectedBoard = 0;
  if (!korvane::BindKbxLibrary() || korvane::bindings().ActiveBoard(0) != 0) return false;
  s.boardOpen = 1;
  return true;
}

void fillSlot(int port, int j, int periodMs, uint32_t id) {
  CanPacket frame{};
  frame.id = id;
  frame.dlc = 1;
  frame.data[0] = static_cast<uint8_t>(j);
  korvane::TakeSoftwareSlot(port, j, static_cast<uint8_t>(j), static_cast<uint16_t>(periodMs), frame);
}

// Runs the threads of all eight ports (as StartWorkerThreads does) for the time; returns the CPU
// use of this process in percent of one core.
double runThreads(double seconds, const std::vector<std::pair<int, int>>& slots, int periodMs) {
  NoSink sink;
  state().workerStopRequest = false;
  std::vector<std::thread> threads;
  for (int p = 0; p < korvane::kMaxPorts; ++p)
    threads.emplace_back([p, &sink] { korvane::CyclicSendThreadProc(p, sink); });
  const double cpu0 = cpuSeconds();
  const auto t0 = std::chrono::steady_clock::now();
  for (auto [port, j] : slots) fillSlot(port, j, periodMs, 0x100 + port * 16 + j);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  for (int p = 0; p < korvane::kMaxPorts; ++p) korvane::ReleaseAllSoftwareSlots(p);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const double cpu = cpuSeconds() - cpu0;
  korvane::RequestWorkerStop();
  for (auto& t : threads) t.join();
  return cpu * 100.0 / wall;
}

// The floor of a sleeping sender: how late a thread wakes that sleeps to a deadline every 10 ms
// on the monotonic clock, as port 1 does, in this run.
void printSleepFloor(double seconds) {
  std::vector<double> late;
  std::thread sleeper([&] {
    korvane::WorkerWake wake;
    auto deadline = korvane::WorkerWake::Clock::now();
    const auto end = deadline + std::chrono::duration<double>(seconds);
    while (deadline < end) {
      deadline += std::chrono::milliseconds(10);
      wake.sleepUntil(deadline);
      const auto after = korvane::WorkerWake::Clock::now() - deadline;
      late.push_back(std::chrono::duration<double, std::milli>(after).count());
    }
  });
  sleeper.join();
  std::sort(late.begin(), late.end());
  const auto pct = [&](double q) {
    return late[std::min(late.size() - 1, static_cast<size_t>(q * late.size()))];
  };
  std::printf("floor: a thread sleeping to a deadline every 10 ms wakes late by p50 %.3f ms, p99 "
              "%.3f ms, max %.3f ms (load %s)\n",
              pct(0.5), pct(0.99), late.back(), bench::loadAverage().c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const testsupport::RuntimeDir runtime;
  const int periods[] = {1, 10, 100};
  std::printf(
      "cyclic sending on the virtual bus, %.0f s per figure, deviations of each interval from the "
      "period\n",
      seconds);
  printSleepFloor(seconds);

  // One plain port (port 1, whose passes keep to the turn of the millisecond) and then port 2.
  setenv("TQ500_VARNKBX_BOARDS", "C810 p1 p2 p3 p4 p5 p6 p7 p8", 1);
  if (!openPlainBoard("VARN-KBX800U", 8)) {
    std::fprintf(stderr, "cyclic_bench: the simulated plain board did not open\n");
    return 1;
  }
  for (int port : {0, 1}) {
    for (int period : periods) {
      Dumps dumps(bin, runtime.path(), {"p" + std::to_string(port + 1)});
      const double cpu = runThreads(seconds, {{port, 0}}, period);
      const std::string label = "plain port " + std::to_string(port + 1) + ", 1 row";
      printFigure(label.c_str(), period, dumps.intervalsMs(), cpu);
    }
  }
  std::vector<std::pair<int, int>> all;
  for (int p = 0; p < 8; ++p)
    for (int j = 0; j < 5; ++j) all.emplace_back(p, j);
  for (int period : periods) {
    Dumps dumps(bin, runtime.path(), {"p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8"});
    const double cpu = runThreads(seconds, all, period);
    printFigure("8 plain ports x 5 rows", period, dumps.intervalsMs(), cpu);
  }
  {
    // CPU while the eight threads have nothing to send.
    const double cpu = runThreads(std::min(seconds, 5.0), {}, 100);
    std::printf("8 plain ports idle: CPU %.1f %% of a core (load %s)\n", cpu,
                bench::loadAverage().c_str());
  }
  korvane::bindings().CloseBoard(0);
  korvane::FreeBoundLibraries();

  // A TQ500 card sends from its own cyclic table; the period goes in 0.1 ms units. The CPU is
  // tq500drv's, which serves the card.
  testsupport::DriverHostProcess driver((bin / "tq500drv").string(), {"--bus", "card"});
  if (!driver.waitForDevices(4, std::chrono::seconds(20)) || !korvane::BindTq500Library()) {
    std::fprintf(stderr, "cyclic_bench: tq500drv or the card library did not come up\n");
    return 1;
  }
  korvane::LibraryBindings& lib = korvane::bindings();
  PortConfig config{0, 0xFFFFFFFF, 4, 0, 0};  // 125K, as canbus dump listens
  if (lib.ActiveBoard(0) != 0 || lib.Init(0, 1) != 0 || lib.Config(0, 1, &config) != 0) {
    std::fprintf(stderr, "cyclic_bench: the card did not open\n");
    return 1;
  }
  const pid_t driverPid = bench::childByName("tq500drv");
  for (int period : periods) {
    Dumps dumps(bin, runtime.path(), {"card"});
    uint8_t data[8] = {1};
    uint8_t msgNo = 0;
    const double cpu0 = bench::processCpuSeconds(driverPid);
    if (lib.AddCyclicTxMsg(0, 1, 0, 0x200, 0, 1, data, static_cast<uint32_t>(period) * 10, 0,
                           &msgNo) != 0 ||
        lib.EnableCyclicTxMsg(0, 1, msgNo) != 0) {
      std::fprintf(stderr, "cyclic_bench: the card refused the cyclic entry\n");
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    lib.DisableCyclicTxMsg(0, 1, msgNo);
    lib.DeleteCyclicTxMsg(0, 1, msgNo);
    const double cpu = (bench::processCpuSeconds(driverPid) - cpu0) * 100.0 / seconds;
    printFigure("TQ500 card, 1 entry", period, dumps.intervalsMs(), cpu);
  }
  lib.CloseBoard(0);
  korvane::FreeBoundLibraries();
  return 0;
}
