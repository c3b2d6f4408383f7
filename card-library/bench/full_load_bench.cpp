// Figures of a card under load, through the card library, the driver host tq500drv and simulated
// cards. Prints figures; not a pass/fail test.
//
//   full-load     one card port at 1000K offered 9,009 frames/s (8 data bytes) or 21,277 frames/s
//                 (no data bytes, 11-bit identifiers), each the bus's limit, by a bus node of this
//                 process, read by one client as the bus utility reads (TQ500_RxMsgCount, that many
//                 TQ500_ReceiveMsg, a 1 ms pause when none waits): frames offered, received, lost
//                 (counted from the number each frame carries), results 22 and 23, the CPU of the
//                 driver host and of the client beside that of `canbus dump` reading the same bus
//                 (its floor); quiet, or with a busy loop on half the cores
//   send-scaling  TQ500_SendMsg flat out from one client on one card, then from four clients on
//                 four cards at once (each card on a bus of its own)
//   idle          the driver host's CPU and context switches with a board activated and its port
//                 configured, nothing sent: beside a client that waits, and beside one that polls
//                 TQ500_RxMsgCount once a millisecond as the bus utility does
//
// Every run starts its own tq500drv from the directory of this program in a fresh runtime
// directory. "two cores" runs this program, the driver host and the clients on two cores. The
// sender offers as a sender on a real bus does (bus_offer.h: never two frames closer than the
// rate allows) and prints how late it ever was.
// The driver host's CPU is given without the threads of the simulated cards inside it, which
// stand for the cards' hardware; theirs is printed beside it.
//
// Usage: full_load_bench [--mode full-load|send-scaling|idle|all] [--seconds N] [--runs R]
//                        [--rate 9009|21277|both] [--pinning all|two|both] [--cpus A,B]
//                        [--busy none|half|both]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench_processes.h"
#include "bus_offer.h"
#include "driver_run.h"
#include "process_figures.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/spawned_process.h"
#include "simulation/virtual_bus.h"
#include "platform/clocks.h"
#include "tq500.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kBitrate = 1000000;
constexpr uint8_t kBaud1000K = 8;
constexpr const char* kBus = "bench";

double secondsSince(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// ---- options ----

struct Options {
  bool fullLoad = true, sendScaling = false, idle = false;
  double seconds = 10;
  int runs = 5;
  bool rate9009 = true, rate21277 = true;
  bool allCores = true, twoCores = true, pinningGiven = false;
  bool quiet = true, busyHalf = false;  // full load without, with busy loops on half the cores
  std::vector<int> cpus;
};

const char* kUsage =
    "usage: full_load_bench [--mode full-load|send-scaling|idle|all] [--seconds N] [--runs R]\n"
    "                       [--rate 9009|21277|both] [--pinning all|two|both] [--cpus A,B]\n"
    "                       [--busy none|half|both]\n"
    "  --mode     what to measure (default full-load)\n"
    "  --seconds  length of one run (default 10)\n"
    "  --runs     runs of each figure, each printed, then the median (default 5)\n"
    "  --rate     full load: 9009 frames/s of 8 bytes, 21277 of 0 bytes, or both (default)\n"
    "  --pinning  on all cores, on two cores, or both (default: both for full-load, all otherwise)\n"
    "  --cpus     the two cores of --pinning two (default: the first two this program may use)\n"
    "  --busy     full load on a quiet machine, with a busy loop on half the cores, or both\n"
    "             (default none: quiet only)\n";

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "-h" || key == "--help") return false;
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (key == "--mode") {
      o.fullLoad = value == "full-load" || value == "all";
      o.sendScaling = value == "send-scaling" || value == "all";
      o.idle = value == "idle" || value == "all";
      if (!o.fullLoad && !o.sendScaling && !o.idle) return false;
    } else if (key == "--seconds") {
      o.seconds = std::atof(value.c_str());
      if (!(o.seconds > 0)) return false;
    } else if (key == "--runs") {
      o.runs = std::atoi(value.c_str());
      if (o.runs < 1) return false;
    } else if (key == "--rate") {
      o.rate9009 = value == "9009" || value == "both";
      o.rate21277 = value == "21277" || value == "both";
      if (!o.rate9009 && !o.rate21277) return false;
    } else if (key == "--pinning") {
      o.allCores = value == "all" || value == "both";
      o.twoCores = value == "two" || value == "both";
      o.pinningGiven = true;
      if (!o.allCores && !o.twoCores) return false;
    } else if (key == "--busy") {
      o.quiet = value == "none" || value == "both";
      o.busyHalf = value == "half" || value == "both";
      if (!o.quiet && !o.busyHalf) return false;
    } else if (key == "--cpus") {
      int a = -1, b = -1;
      if (std::sscanf(value.c_str(), "%d,%d", &a, &b) != 2 || a < 0 || b < 0 || a == b) return false;
      o.cpus = {a, b};
    } else {
      return false;
    }
  }
  if (!o.pinningGiven && !o.fullLoad) o.twoCores = false;
  return true;
}

// ---- processes of one run ----


bool openPort(uint8_t board) {
  if (TQ500_ActiveBoard(board) != 0 || TQ500_Init(board, 1) != 0) return false;
  PortConfig config{0, 0xFFFFFFFF, kBaud1000K, 0, 0};
  return TQ500_Config(board, 1, &config) == 0;
}

using bench::awaitState;
using bench::DriverRun;
using bench::kFailed;
using bench::kFinished;
using bench::kReady;
using bench::kStarting;
using bench::SharedRecord;
using bench::kCardThreads;

struct CpuWindow {
  std::vector<pid_t> pids;
  std::vector<double> start;
  double cardStart = 0;
  Clock::time_point t0;

  explicit CpuWindow(std::vector<pid_t> p) : pids(std::move(p)), t0(Clock::now()) {
    for (pid_t pid : pids) start.push_back(bench::processCpuSeconds(pid));
    cardStart = bench::threadsCpuSeconds(pids[0], kCardThreads);
  }
  // CPU of each process in cores over the window so far.
  std::vector<double> wholeCores() const {
    const double wall = secondsSince(t0);
    std::vector<double> c;
    for (size_t i = 0; i < pids.size(); ++i) c.push_back((bench::processCpuSeconds(pids[i]) - start[i]) / wall);
    return c;
  }
  // The same, the first without its card threads.
  std::vector<double> cores() const {
    std::vector<double> c = wholeCores();
    c[0] -= cardCores();
    return c;
  }
  // CPU of the first process's card threads in cores over the window so far.
  double cardCores() const {
    return (bench::threadsCpuSeconds(pids[0], kCardThreads) - cardStart) / secondsSince(t0);
  }
};

// ---- full load ----

struct FrameKind {
  double rate;
  bool eightBytes;  // 8 data bytes with the frame's number in them; else none, its low bits in an 11-bit ID
};

struct ReceiveCounts {
  uint64_t received = 0, lost = 0, outOfOrder = 0, malformed = 0;
  uint64_t result22 = 0, result23 = 0, empty = 0, otherResults = 0;
  uint64_t idlePolls = 0;  // counts of 0, each followed by a 1 ms pause
  // Where the reader's time went: gaps between two looks (counts) longer than the card's two
  // buffers take to fill, and the longest gap, request and pause.
  uint64_t longGaps = 0;
  double longestGapMs = 0, longestRequestMs = 0, longestPauseMs = 0;
};

struct ReceiveTally {
  std::atomic<int> state{kStarting};
  std::atomic<bool> offeringDone{false};
  ReceiveCounts counts;
};

// Files the number each frame carries: the whole of it in 8 data bytes, or its low 11 bits in the
// identifier of a frame without data, taken as the nearest number ahead (so a run of more than
// 1023 lost frames would count as frames out of order).
class Sequence {
 public:
  Sequence(ReceiveCounts& t, uint64_t offered, bool eightBytes) : t_(t), offered_(offered), eightBytes_(eightBytes) {}

  void frame(const CanPacket& p) {
    if (eightBytes_ ? (p.dlc != 8 || p.mode != 0) : (p.dlc != 0 || p.mode != 0 || p.id > 0x7FF)) {
      ++t_.malformed;
      return;
    }
    uint64_t seq = 0;
    if (eightBytes_) {
      for (int b = 0; b < 8; ++b) seq |= uint64_t{p.data[b]} << (8 * b);
    } else {
      const uint64_t ahead = (p.id - expect_) & 0x7FF;
      if (ahead >= 1024) {  // behind the last one
        ++t_.received;
        ++t_.outOfOrder;
        return;
      }
      seq = expect_ + ahead;
    }
    if (seq >= offered_) {
      ++t_.malformed;
      return;
    }
    ++t_.received;
    if (seq < expect_) {
      ++t_.outOfOrder;
    } else {
      t_.lost += seq - expect_;
      expect_ = seq + 1;
    }
  }
  bool complete() const { return expect_ >= offered_; }
  // The frames after the last one received never came either.
  void end() { t_.lost += offered_ - expect_; }

 private:
  ReceiveCounts& t_;
  uint64_t offered_;
  bool eightBytes_;
  uint64_t expect_ = 0;
};

// The client reads as the bus utility's receive thread does: the number of frames waiting, then
// that many frames one at a time, and a 1 ms pause when none waits; until the offering ended and
// nothing came for a while.
int receiveClient(ReceiveTally& shared, uint64_t offered, bool eightBytes, double rate) {
  if (!openPort(0)) {
    shared.state.store(kFailed);
    return 2;
  }
  shared.state.store(kReady, std::memory_order_release);
  ReceiveCounts& t = shared.counts;
  Sequence sequence(t, offered, eightBytes);
  const double buffersMs = 2.0 * 64 / rate * 1000;  // the card's two buffers fill in this
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  Clock::time_point lastFrame = Clock::now(), lastLook{};
  for (;;) {
    const auto look = Clock::now();
    if (lastLook != Clock::time_point{}) {
      const double gap = ms(look - lastLook);
      t.longestGapMs = std::max(t.longestGapMs, gap);
      if (gap > buffersMs) ++t.longGaps;
    }
    lastLook = look;
    const uint16_t waiting = TQ500_RxMsgCount(0, 1);
    t.longestRequestMs = std::max(t.longestRequestMs, ms(Clock::now() - look));
    for (uint16_t i = 0; i < waiting; ++i) {
      CanPacket p{};
      const auto asked = Clock::now();
      const uint16_t r = TQ500_ReceiveMsg(0, 1, &p);
      t.longestRequestMs = std::max(t.longestRequestMs, ms(Clock::now() - asked));
      if (r == 0 || r == 22) {
        if (r == 22) ++t.result22;
        lastFrame = Clock::now();
        sequence.frame(p);
      } else if (r == 21) {
        ++t.empty;
      } else if (r == 23) {
        ++t.result23;
      } else {
        ++t.otherResults;
      }
    }
    if (shared.offeringDone.load(std::memory_order_acquire) &&
        (sequence.complete() || secondsSince(lastFrame) > 0.5))
      break;
    if (waiting == 0) {
      ++t.idlePolls;
      const auto pause = Clock::now();
      platform::sleepMs(1);
      t.longestPauseMs = std::max(t.longestPauseMs, ms(Clock::now() - pause));
    }
  }
  sequence.end();
  TQ500_CloseBoard(0);
  shared.state.store(kFinished, std::memory_order_release);
  return 0;
}

// Offers `count` frames of the kind at its rate, numbered from 0.
bench::Offering offer(sim::BusNode& node, const FrameKind& kind, uint64_t count) {
  return bench::offerFrames(node, kind.rate, count, [&kind](uint64_t i, sim::BusFrame& f) {
    f.len = kind.eightBytes ? 8 : 0;
    if (kind.eightBytes) {
      f.id = 0x123;
      for (int b = 0; b < 8; ++b) f.data[b] = static_cast<uint8_t>(i >> (8 * b));
    } else {
      f.id = static_cast<uint32_t>(i & 0x7FF);
    }
  });
}

struct FullLoadRun {
  bool ok = false;
  bench::Offering offering;
  ReceiveCounts counts;
  double driverCores = 0, cardCores = 0, clientCores = 0, dumpCores = 0;
  std::string driverCpus;
};

FullLoadRun runFullLoad(const fs::path& bin, const FrameKind& kind, double seconds) {
  FullLoadRun run;
  DriverRun driver(bin, {"--bus", kBus, "--card", "9030:0"}, 1);
  if (!driver.up) return run;
  run.driverCpus = bench::allowedCpus(driver.pid);
  const uint64_t count = static_cast<uint64_t>(kind.rate * seconds);
  SharedRecord<ReceiveTally> tally;
  testsupport::Child client([&] { return receiveClient(*tally, count, kind.eightBytes, kind.rate); });
  if (!awaitState(tally->state, kReady, 15)) return run;
  // The floor: the bus tool reading every frame of the same bus.
  testsupport::SpawnedProcess dump({(bin / "canbus").string(), "dump", "--bitrate", std::to_string(kBitrate), kBus},
                                   testsupport::SpawnOutput{"/dev/null"});
  pid_t dumpPid = -1;
  for (int i = 0; i < 500 && dump.started() && dumpPid <= 0; ++i) {  // once it runs the program
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    dumpPid = bench::childByName("canbus");
  }
  if (dumpPid <= 0) return run;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // attached and asleep on the bus
  auto node = sim::BusNode::attach(kBus, kBitrate);
  CpuWindow cpu({driver.pid, client.pid(), dumpPid});
  run.offering = offer(*node, kind, count);
  const auto cores = cpu.cores();
  run.cardCores = cpu.cardCores();
  tally->offeringDone.store(true, std::memory_order_release);
  if (!awaitState(tally->state, kFinished, 60)) return run;
  client.wait();
  run.driverCores = cores[0];
  run.clientCores = cores[1];
  run.dumpCores = cores[2];
  run.counts = tally->counts;
  run.ok = true;
  return run;
}

void fullLoadFigure(const fs::path& bin, const FrameKind& kind, const Options& o, const char* where, bool busyHalf) {
  const long busyCount = busyHalf ? std::max(1L, sysconf(_SC_NPROCESSORS_ONLN) / 2) : 0;
  std::printf("\nfull load %.0f frames/s, %s, %s, %s, %d runs of %.0f s (load %s)\n", kind.rate,
              kind.eightBytes ? "8-byte frames, sequence number in the data"
                              : "0-byte frames, sequence number in an 11-bit ID",
              where, busyHalf ? "a busy loop on half the cores" : "no busy loops", o.runs, o.seconds,
              bench::loadAverage().c_str());
  std::vector<double> lost, lostPercent, received, r23, driver, card, client, dump, ratio;
  uint64_t lostTotal = 0, offeredTotal = 0;
  for (int i = 1; i <= o.runs; ++i) {
    std::unique_ptr<bench::BusyLoops> busy;
    if (busyCount) busy = std::make_unique<bench::BusyLoops>(busyCount);
    const FullLoadRun r = runFullLoad(bin, kind, o.seconds);
    const std::string loadNow = bench::loadAverage();
    busy.reset();
    if (!r.ok) {
      std::printf("  run %d: the driver host, the client or canbus dump did not come up or end\n", i);
      continue;
    }
    const ReceiveCounts& t = r.counts;
    const double pct = r.offering.sent ? 100.0 * double(t.lost) / double(r.offering.sent) : 0;
    const double reader = r.driverCores + r.clientCores;
    std::printf("  run %d: offered %llu (%.1f/s, sender held up %llu times, %.1f ms in all, %.2f ms at most)  "
                "received %llu  lost %llu (%.3f %%)  result 23: %llu  result 22: %llu  no frame (21): %llu  "
                "polls that found none: %llu  other: %llu  out of order: %llu\n"
                "         reader: %llu gaps between looks longer than the card's two buffers hold "
                "(%.1f ms), the longest %.2f ms; longest request %.2f ms, longest 1 ms pause %.2f ms\n"
                "         client %.3f + driver host %.3f (cpus %s; simulated card %.2f more) = %.3f cores, "
                "canbus dump %.3f cores: %.2fx (load %s)\n",
                i, (unsigned long long)r.offering.sent, r.offering.sent / r.offering.seconds,
                (unsigned long long)r.offering.slips,
                r.offering.slippedMs, r.offering.maxLateMs, (unsigned long long)t.received,
                (unsigned long long)t.lost, pct, (unsigned long long)t.result23, (unsigned long long)t.result22,
                (unsigned long long)t.empty, (unsigned long long)t.idlePolls,
                (unsigned long long)(t.otherResults + t.malformed), (unsigned long long)t.outOfOrder,
                (unsigned long long)t.longGaps, 2.0 * 64 / kind.rate * 1000, t.longestGapMs, t.longestRequestMs,
                t.longestPauseMs, r.clientCores,
                r.driverCores, r.driverCpus.c_str(), r.cardCores, reader, r.dumpCores, reader / r.dumpCores,
                loadNow.c_str());
    std::fflush(stdout);
    lost.push_back(double(t.lost));
    lostPercent.push_back(pct);
    received.push_back(double(t.received));
    r23.push_back(double(t.result23));
    driver.push_back(r.driverCores);
    card.push_back(r.cardCores);
    client.push_back(r.clientCores);
    dump.push_back(r.dumpCores);
    ratio.push_back(reader / r.dumpCores);
    lostTotal += t.lost;
    offeredTotal += r.offering.sent;
  }
  std::printf("  medians %.0f/s %s, %s (lowest to highest in brackets):\n"
              "    received %s  lost %s = %s %% (goal: %s)  result 23: %s\n"
              "    client %s + driver host %s cores (simulated card %s more); canbus dump %s cores\n"
              "    client + driver host / canbus dump: %s (goal: at most 2x)  (lost in all runs: %llu of %llu)\n",
              kind.rate, where, busyHalf ? "busy loops on half the cores" : "no busy loops",
              bench::medianAndSpread(received, "%.0f").c_str(), bench::medianAndSpread(lost, "%.0f").c_str(),
              bench::medianAndSpread(lostPercent, "%.3f").c_str(), busyHalf ? "at most 0.1 %" : "0",
              bench::medianAndSpread(r23, "%.0f").c_str(), bench::medianAndSpread(client, "%.3f").c_str(),
              bench::medianAndSpread(driver, "%.3f").c_str(), bench::medianAndSpread(card, "%.2f").c_str(),
              bench::medianAndSpread(dump, "%.3f").c_str(), bench::medianAndSpread(ratio, "%.2fx").c_str(),
              (unsigned long long)lostTotal, (unsigned long long)offeredTotal);
  std::fflush(stdout);
}

// ---- send scaling ----

struct SendTally {
  std::atomic<int> state{kStarting};
  std::atomic<bool> go{false};
  uint64_t sent = 0, refused = 0;
  double seconds = 0;
};

int sendClient(SendTally& t, uint8_t board, double seconds) {
  if (!openPort(board)) {
    t.state.store(kFailed);
    return 2;
  }
  t.state.store(kReady, std::memory_order_release);
  while (!t.go.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::microseconds(200));
  CanPacket frame{};
  frame.id = 0x123;
  frame.dlc = 8;
  const auto start = Clock::now();
  while (secondsSince(start) < seconds) (TQ500_SendMsg(board, 1, &frame) == 0 ? t.sent : t.refused)++;
  t.seconds = secondsSince(start);
  TQ500_CloseBoard(board);
  t.state.store(kFinished, std::memory_order_release);
  return 0;
}

struct SendStep {
  bool ok = false;
  double rate = 0, driverCores = 0, cardCores = 0;
  std::vector<double> perCard;
  uint64_t refused = 0;
};

// `cards` clients at once, one per card, for the time.
SendStep sendStep(const DriverRun& driver, int cards, double seconds) {
  SendStep step;
  SharedRecord<SendTally> tallies[4];
  std::vector<std::unique_ptr<testsupport::Child>> clients;
  for (int c = 0; c < cards; ++c) {
    SendTally& t = *tallies[c];
    clients.push_back(std::make_unique<testsupport::Child>([&t, c, seconds] {
      return sendClient(t, static_cast<uint8_t>(c), seconds);
    }));
  }
  for (int c = 0; c < cards; ++c)
    if (!awaitState(tallies[c]->state, kReady, 15)) return step;
  CpuWindow cpu({driver.pid});
  for (int c = 0; c < cards; ++c) tallies[c]->go.store(true, std::memory_order_release);
  for (int c = 0; c < cards; ++c)
    if (!awaitState(tallies[c]->state, kFinished, seconds + 30)) return step;
  step.driverCores = cpu.cores()[0];
  step.cardCores = cpu.cardCores();
  for (int c = 0; c < cards; ++c) {
    clients[c]->wait();
    const double r = double(tallies[c]->sent) / tallies[c]->seconds;
    step.perCard.push_back(r);
    step.rate += r;
    step.refused += tallies[c]->refused;
  }
  step.ok = true;
  return step;
}

void sendScalingFigure(const fs::path& bin, const Options& o, const char* where) {
  std::printf("\nTQ500_SendMsg flat out, 8-byte frames at 1000K, one client per card, four TQ500 (direct bridge) "
              "each on a bus of its own, %s, %d runs of %.0f s per step\n",
              where, o.runs, o.seconds);
  std::vector<double> one, four, ratio;
  for (int i = 1; i <= o.runs; ++i) {
    DriverRun driver(bin,
                     {"--card", "9030:0:TQ500:bus=send0", "--card", "9030:1:TQ500:bus=send1", "--card",
                      "9030:2:TQ500:bus=send2", "--card", "9030:3:TQ500:bus=send3"},
                     4);
    if (!driver.up) {
      std::printf("  run %d: the driver host did not come up\n", i);
      continue;
    }
    const SendStep a = sendStep(driver, 1, o.seconds);
    const SendStep b = sendStep(driver, 4, o.seconds);
    if (!a.ok || !b.ok) {
      std::printf("  run %d: a client did not come up or end\n", i);
      continue;
    }
    std::printf("  run %d: 1 card %.0f frames/s (driver host %.2f cores, simulated cards %.2f)  4 cards %.0f "
                "frames/s (%.0f %.0f %.0f %.0f; driver host %.2f cores, simulated cards %.2f)  not sent %llu  "
                "scaling %.2fx\n",
                i, a.rate, a.driverCores, a.cardCores, b.rate, b.perCard[0], b.perCard[1], b.perCard[2],
                b.perCard[3], b.driverCores, b.cardCores, (unsigned long long)(a.refused + b.refused), b.rate / a.rate);
    std::fflush(stdout);
    one.push_back(a.rate);
    four.push_back(b.rate);
    ratio.push_back(b.rate / a.rate);
  }
  std::printf("  median %s: 1 card %.0f frames/s  4 cards %.0f frames/s  scaling %.2fx\n", where, bench::median(one),
              bench::median(four), bench::median(ratio));
  std::fflush(stdout);
}

// ---- idle ----

struct IdleTally {
  std::atomic<int> state{kStarting};
  std::atomic<bool> done{false};
};

// The client after opening: it waits, or it polls as the bus utility's receive thread does with
// nothing on the bus (the number of frames waiting, then a 1 ms pause).
int idleClient(IdleTally& t, bool polls) {
  if (!openPort(0)) {
    t.state.store(kFailed);
    return 2;
  }
  t.state.store(kReady, std::memory_order_release);
  while (!t.done.load(std::memory_order_acquire)) {
    if (!polls) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } else if (TQ500_RxMsgCount(0, 1) == 0) {
      platform::sleepMs(1);
    }
  }
  TQ500_CloseBoard(0);
  return 0;
}

void idleFigure(const fs::path& bin, const Options& o, const char* where, bool polls) {
  std::printf("\nidle: the default four cards, board 0 activated and port 1 configured by a client that then %s, "
              "nothing on the bus, %s, %d runs of %.0f s (after 1 s to settle)\n",
              polls ? "polls TQ500_RxMsgCount once a millisecond as the bus utility does" : "waits", where, o.runs,
              o.seconds);
  std::vector<double> percent, wakeUps;
  for (int i = 1; i <= o.runs; ++i) {
    DriverRun driver(bin, {}, 4);
    SharedRecord<IdleTally> t;
    testsupport::Child client([&] { return idleClient(*t, polls); });
    if (!driver.up || !awaitState(t->state, kReady, 15)) {
      std::printf("  run %d: the driver host or the client did not come up\n", i);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    CpuWindow cpu({driver.pid});
    const double switches = bench::threadsSwitches(driver.pid, "");
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    const double p = cpu.wholeCores()[0] * 100;
    const double perSecond = (bench::threadsSwitches(driver.pid, "") - switches) / secondsSince(cpu.t0);
    t->done.store(true, std::memory_order_release);
    client.wait();
    std::printf("  run %d: driver host with its simulated cards %.3f %% of one core, %.0f context switches/s\n", i,
                p, perSecond);
    std::fflush(stdout);
    percent.push_back(p);
    wakeUps.push_back(perSecond);
  }
  std::printf("  median %s: driver host %s %.3f %% of one core, %.0f context switches/s\n", where,
              polls ? "beside a polling client" : "idle", bench::median(percent), bench::median(wakeUps));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::vector<int> allowed = bench::allowedCores();
  if (o.cpus.empty()) {
    if (allowed.size() < 2) {
      std::fprintf(stderr, "full_load_bench: fewer than two cores to pin to\n");
      return 1;
    }
    o.cpus = {allowed[0], allowed[1]};
  }
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  std::printf("full_load_bench: load average at start %s; %ld cores online, %zu allowed; %.0f s per run, %d runs\n",
              bench::loadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN), allowed.size(), o.seconds, o.runs);
  std::fflush(stdout);

  char twoCores[64];
  std::snprintf(twoCores, sizeof twoCores, "pinned to cores %d,%d", o.cpus[0], o.cpus[1]);
  struct Where {
    bool wanted;
    const char* label;
    bool pinned;
  };
  for (const Where& w : {Where{o.allCores, "all cores", false}, Where{o.twoCores, twoCores, true}}) {
    if (!w.wanted) continue;
    std::unique_ptr<bench::ScopedAffinity> pin;
    if (w.pinned) {
      pin = std::make_unique<bench::ScopedAffinity>(o.cpus);
      if (!pin->applied()) {
        std::printf("\ncannot pin to cores %d,%d\n", o.cpus[0], o.cpus[1]);
        continue;
      }
    }
    if (o.fullLoad) {
      for (const bool busy : {false, true}) {
        if (busy ? !o.busyHalf : !o.quiet) continue;
        if (o.rate9009) fullLoadFigure(bin, {9009, true}, o, w.label, busy);
        if (o.rate21277) fullLoadFigure(bin, {21277, false}, o, w.label, busy);
      }
    }
    if (o.sendScaling) sendScalingFigure(bin, o, w.label);
    if (o.idle) {
      idleFigure(bin, o, w.label, false);
      idleFigure(bin, o, w.label, true);
    }
  }
  std::printf("\nfull_load_bench: load average at end %s\n", bench::loadAverage().c_str());
  return 0;
}
