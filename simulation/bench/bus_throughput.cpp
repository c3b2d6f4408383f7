// Frames per second between two processes: over a bare bus node pair, and from CAN_SendMsg of one
// plain board to CAN_ReceiveMsg of another; and what one port of a plain board costs at 21,000
// frames/s on a board of eight ports against a board of one. Prints figures; not a pass/fail test.
//
// "paced": the writer stays at most a window ahead of the reader (the reader keeps up), so
// every frame must arrive. "flat out": the writer never waits. Every frame carries its sequence
// number: "lost" is frames offered that never arrived, counted from the numbers.
//
// "port 1 of N": a process opens a plain board of N ports on one bus, port 1 at 1000K, ports 2 to 4
// at 125K with reception on, ports 5 to 8 with reception off, and reads port 1 as the bus utility
// does (the count, that many frames, a 1 ms pause when none waits) while a node of this process
// offers 21,000 frames/s at 1000K on absolute deadlines: the CPU of the reading process, whose
// other ports take none of the frames.
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/clocks.h"
#include "platform/module.h"
#include "simulation/virtual_bus.h"
#include "varnkbx.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Shared {
  std::atomic<uint64_t> received{0};
  std::atomic<uint64_t> lost{0};
  std::atomic<uint64_t> outOfOrder{0};
  std::atomic<uint64_t> lossReports{0};  // loss the receiving side itself reported
  std::atomic<bool> ready{false};
  std::atomic<bool> done{false};
};

Shared* makeShared() {
  void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  return new (p) Shared;
}

void waitFor(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void report(const char* what, uint64_t sent, double seconds, const Shared& s) {
  std::printf("%-34s %9llu frames  %6.3f s  %10.0f frames/s  received %llu  lost %llu  out of order %llu"
              "  loss reports %llu\n",
              what, static_cast<unsigned long long>(sent), seconds, static_cast<double>(sent) / seconds,
              static_cast<unsigned long long>(s.received.load()), static_cast<unsigned long long>(s.lost.load()),
              static_cast<unsigned long long>(s.outOfOrder.load()),
              static_cast<unsigned long long>(s.lossReports.load()));
}

// Files one received sequence number: the numbers skipped since the last one are lost.
void count(Shared& s, uint64_t n, uint64_t& expect) {
  if (n < expect) {
    s.outOfOrder.fetch_add(1);
  } else {
    s.lost.fetch_add(n - expect);
    expect = n + 1;
  }
  s.received.fetch_add(1, std::memory_order_release);
}

// The frames after the last one received never came either.
void countTail(Shared& s, uint64_t total, uint64_t expect) {
  if (expect < total) s.lost.fetch_add(total - expect);
}

// ---- bare bus ----

void busReader(Shared& s, uint64_t total) {
  auto node = sim::BusNode::attach("bench");
  s.ready.store(true);
  sim::BusFrame f;
  uint64_t expect = 0;
  while (s.received.load() + s.lost.load() < total) {
    if (!node->receive(f, 2000)) break;
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= uint64_t{f.data[i]} << (8 * i);
    count(s, n, expect);
    s.lossReports.fetch_add(node->takeLost());
  }
  s.lossReports.fetch_add(node->takeLost());
  countTail(s, total, expect);
}

void benchBus(uint64_t total, uint64_t window, const char* label) {
  Shared* s = makeShared();
  const pid_t child = fork();
  if (child == 0) {
    busReader(*s, total);
    _exit(0);
  }
  waitFor(s->ready);
  auto node = sim::BusNode::attach("bench");
  sim::BusFrame f;
  f.id = 0x123;
  f.len = 8;
  const auto t0 = Clock::now();
  for (uint64_t i = 0; i < total; ++i) {
    while (window && i - s->received.load(std::memory_order_acquire) - s->lost.load() >= window) sched_yield();
    for (int b = 0; b < 8; ++b) f.data[b] = static_cast<uint8_t>(i >> (8 * b));
    node->send(f);
  }
  const double sendSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  waitpid(child, nullptr, 0);
  const double seconds = window ? std::chrono::duration<double>(Clock::now() - t0).count() : sendSeconds;
  report(label, total, seconds, *s);
}

// ---- plain boards through the library ----

struct Kbx {
  decltype(&CAN_ActiveBoard) active;
  decltype(&CAN_Init) init;
  decltype(&CAN_Config) config;
  decltype(&CAN_EnableRxIrq) enable;
  decltype(&CAN_InstallIrq) install;
  decltype(&CAN_SendMsg) send;
  decltype(&CAN_RxMsgCount) count;
  decltype(&CAN_ReceiveMsg) receive;
  decltype(&CAN_CloseBoard) close;
};

bool bindKbx(Kbx& k) {
  auto m = platform::loadLibrary("VARNKBX.Dll");
  if (!m) return false;
  k.active = reinterpret_cast<decltype(k.active)>(platform::getProcAddress(m, "CAN_ActiveBoard"));
  k.init = reinterpret_cast<decltype(k.init)>(platform::getProcAddress(m, "CAN_Init"));
  k.config = reinterpret_cast<decltype(k.config)>(platform::getProcAddress(m, "CAN_Config"));
  k.enable = reinterpret_cast<decltype(k.enable)>(platform::getProcAddress(m, "CAN_EnableRxIrq"));
  k.install = reinterpret_cast<decltype(k.install)>(platform::getProcAddress(m, "CAN_InstallIrq"));
  k.send = reinterpret_cast<decltype(k.send)>(platform::getProcAddress(m, "CAN_SendMsg"));
  k.count = reinterpret_cast<decltype(k.count)>(platform::getProcAddress(m, "CAN_RxMsgCount"));
  k.receive = reinterpret_cast<decltype(k.receive)>(platform::getProcAddress(m, "CAN_ReceiveMsg"));
  k.close = reinterpret_cast<decltype(k.close)>(platform::getProcAddress(m, "CAN_CloseBoard"));
  return k.active && k.init && k.config && k.enable && k.install && k.send && k.count && k.receive && k.close;
}

void boardReader(Shared& s, uint64_t total) {
  Kbx k{};
  if (!bindKbx(k) || k.active(0) || k.init(0, 2) || k.enable(0, 2) || k.install(0)) return;
  s.ready.store(true);
  CanPacket p{};
  uint64_t expect = 0;
  auto idleSince = Clock::now();
  while (s.received.load() + s.lost.load() < total) {
    // As the utility's reception thread does: ask for the count, then fetch that many.
    const uint16_t n = k.count(0, 2);
    if (n == 0) {
      if (Clock::now() - idleSince > std::chrono::seconds(2)) break;
      sched_yield();
      continue;
    }
    idleSince = Clock::now();
    for (uint16_t j = 0; j < n; ++j) {
      const uint16_t r = k.receive(0, 2, &p);
      if (r != 0 && r != VARNKBX_LOST) continue;
      if (r == VARNKBX_LOST) s.lossReports.fetch_add(1);  // at least one; the exact number is not reported
      uint64_t v = 0;
      for (int i = 0; i < 8; ++i) v |= uint64_t{p.data[i]} << (8 * i);
      count(s, v, expect);
    }
  }
  countTail(s, total, expect);
  k.close(0);
}

void benchBoards(uint64_t total, uint64_t window, const char* label) {
  Shared* s = makeShared();
  const pid_t child = fork();
  if (child == 0) {
    boardReader(*s, total);
    _exit(0);
  }
  waitFor(s->ready);
  Kbx k{};
  if (!bindKbx(k) || k.active(0) || k.init(0, 1)) {
    std::printf("cannot open the plain board\n");
    return;
  }
  CanPacket p{};
  p.id = 0x321;
  p.dlc = 8;
  const auto t0 = Clock::now();
  for (uint64_t i = 0; i < total; ++i) {
    while (window && i - s->received.load(std::memory_order_acquire) - s->lost.load() >= window) sched_yield();
    for (int b = 0; b < 8; ++b) p.data[b] = static_cast<uint8_t>(i >> (8 * b));
    k.send(0, 1, &p);
  }
  const double sendSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  waitpid(child, nullptr, 0);
  const double seconds = window ? std::chrono::duration<double>(Clock::now() - t0).count() : sendSeconds;
  report(label, total, seconds, *s);
  k.close(0);
}

// ---- one port of a board of eight against a board of one ----

constexpr double kPortRate = 21000;
constexpr double kPortSeconds = 2;
constexpr uint32_t kPortBitrate = 1000000;

struct PortShared {
  std::atomic<int> state{0};  // 1 ready, 2 measured, -1 failed
  std::atomic<bool> go{false}, done{false};
  uint64_t received = 0;
  double cpuSeconds = 0, wallSeconds = 0;
};

double processCpuSeconds() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

// The reading process, with the board setting of its own.
int portReader(PortShared& s, unsigned ports) {
  std::string setting = ports == 8 ? "C810" : "C100";
  for (unsigned p = 0; p < ports; ++p) setting += " rate";
  setenv("TQ500_VARNKBX_BOARDS", setting.c_str(), 1);
  Kbx k{};
  PortConfig fast{0, 0xFFFFFFFF, 8, 0, 0};  // 1000K
  bool ok = bindKbx(k) && k.active(0) == 0;
  for (uint8_t p = 1; ok && p <= ports; ++p)
    ok = k.init(0, p) == 0 && (p != 1 || k.config(0, p, &fast) == 0) && (p > 4 || k.enable(0, p) == 0);
  if (!ok || k.install(0) != 0) {
    s.state.store(-1);
    return 1;
  }
  s.state.store(1);
  while (!s.go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double cpu0 = processCpuSeconds();
  const auto t0 = Clock::now();
  CanPacket p{};
  while (!s.done.load()) {
    const uint16_t n = k.count(0, 1);
    for (uint16_t i = 0; i < n; ++i)
      if (k.receive(0, 1, &p) == 0) ++s.received;
    if (n == 0) platform::sleepMs(1);
  }
  s.cpuSeconds = processCpuSeconds() - cpu0;
  s.wallSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
  k.close(0);
  s.state.store(2);
  return 0;
}

// Frames at the rate, each at its own absolute deadline.
void offerPaced(sim::BusNode& node, double rate, double seconds) {
  sim::BusFrame f;
  f.id = 0x123;
  const auto count = static_cast<uint64_t>(rate * seconds);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const int64_t t0 = int64_t{start.tv_sec} * 1000000000 + start.tv_nsec;
  for (uint64_t i = 0; i < count; ++i) {
    const int64_t at = t0 + static_cast<int64_t>(static_cast<double>(i) * 1e9 / rate);
    timespec ts{static_cast<time_t>(at / 1000000000), static_cast<long>(at % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    f.id = static_cast<uint32_t>(i & 0x7FF);
    node.send(f);
  }
}

// The reading process's CPU in cores, or a negative value when it failed.
double portRun(unsigned ports, uint64_t* received) {
  auto* s = new (mmap(nullptr, sizeof(PortShared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0))
      PortShared;
  const pid_t child = fork();
  if (child == 0) _exit(portReader(*s, ports));
  while (s->state.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  double cores = -1;
  if (s->state.load() == 1) {
    auto node = sim::BusNode::attach("rate", kPortBitrate);
    s->go.store(true);
    offerPaced(*node, kPortRate, kPortSeconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    s->done.store(true);
    while (s->state.load() == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (s->state.load() == 2) cores = s->cpuSeconds / s->wallSeconds;
    *received = s->received;
  }
  waitpid(child, nullptr, 0);
  s->~PortShared();
  munmap(s, sizeof(PortShared));
  return cores;
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void benchPortOfEight(int runs) {
  std::printf("port 1 of a plain board at %.0f frames/s (1000K), %d runs of %.0f s each, load average %s\n", kPortRate,
              runs, kPortSeconds, loadAverage().c_str());
  std::vector<double> one, eight;
  for (int i = 1; i <= runs; ++i) {
    uint64_t got1 = 0, got8 = 0;
    const double c1 = portRun(1, &got1);
    const double c8 = portRun(8, &got8);
    std::printf("  run %d: board of 1 port %.3f cores (%llu frames read)  board of 8 ports %.3f cores (%llu frames read)\n",
                i, c1, static_cast<unsigned long long>(got1), c8, static_cast<unsigned long long>(got8));
    if (c1 > 0 && c8 > 0) {
      one.push_back(c1);
      eight.push_back(c8);
    }
  }
  const double m1 = median(one), m8 = median(eight);
  std::printf("  median: board of 1 port %.3f cores  board of 8 ports %.3f cores  8 / 1 = %.2f  (load average %s)\n", m1,
              m8, m1 > 0 ? m8 / m1 : 0, loadAverage().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  char dir[] = "/tmp/tq500-bench-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  setenv("TQ500_RUNTIME_DIR", dir, 1);
  // Before this process loads the board library: each reader child gives its own setting.
  benchPortOfEight(3);
  setenv("TQ500_VARNKBX_BOARDS", "C200 benchbus benchbus", 1);

  benchBus(total, 4096, "bus, reader keeps up (paced)");
  benchBus(total, 0, "bus, flat out");
  benchBoards(total, 2048, "boards, reader keeps up (paced)");
  benchBoards(total, 0, "boards, flat out");

  std::filesystem::remove_all(dir);
  return 0;
}
