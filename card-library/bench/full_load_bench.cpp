// Figures of a card under load, through the card library, the driver host tq500drv and simulated
// cards. Prints figures; not a pass/fail test.
//
//   full-load     one card port at 1000K offered 9,009 frames/s (8 data bytes) or 21,277 frames/s
//                 (no data bytes, 11-bit identifiers), each the bus's limit, by a bus node of this
//                 process, read by one client as the bus utility reads (TQ500_RxMsgCount, that many
//                 TQ500_ReceiveMsg, a 1 ms pause when none waits): frames offered, received, lost
//                 (counted from the number each frame carries), results 22 and 23; the reader's
//                 hold-ups against how long the card's two buffers hold at the rate; and per frame
//                 offered the CPU of the client and of the driver host beside two floors reading the
//                 same frames at once: `canbus dump` and the same reading loop on a one-port plain
//                 board (libvarnkbx, loaded by name). Quiet, or with a busy loop on half the cores
//   send-scaling  TQ500_SendMsg flat out from one client on one card, then from four clients on
//                 four cards at once (each card on a bus of its own)
//   idle          the driver host's CPU and context switches with a board activated and its port
//                 configured, nothing sent: beside a client that waits, and beside one that polls
//                 TQ500_RxMsgCount once a millisecond as the bus utility does
//
// Every run starts its own tq500drv from the directory of this program in a fresh runtime
// directory. "two cores" runs this program, the driver host and the clients on two cores. The
// sender offers as a sender on a real bus does (bus_offer.h: never two frames closer than the
// rate allows) and prints how late it ever was. A floor that sleeps on the bus pays a wake-up per
// wake-up of the sender, the card's reader does not: --spacing says how the sender spaces the
// frames (each at its own deadline, or as `canbus gen` does), and every figure says which.
// The driver host's CPU is given without the threads of the simulated cards inside it, which
// stand for the cards' hardware; theirs is printed beside it.
//
// Usage: full_load_bench [--mode full-load|send-scaling|idle|all] [--seconds N] [--runs R]
//                        [--rate 9009|21277|both] [--pinning all|two|both] [--cpus A,B]
//                        [--busy none|half|both] [--spacing exact|gen|both]
#include <pthread.h>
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
#include "bus-utility/core/library_bindings.h"
#include "bus_offer.h"
#include "driver_run.h"
#include "platform/clocks.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/spawned_process.h"
#include "port_reading.h"
#include "process_figures.h"
#include "simulation/virtual_bus.h"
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
  std::vector<bench::Spacing> spacings{bench::Spacing::kExact};
  std::vector<int> cpus;
};

const char* kUsage =
    "usage: full_load_bench [--mode full-load|send-scaling|idle|all] [--seconds N] [--runs R]\n"
    "                       [--rate 9009|21277|both] [--pinning all|two|both] [--cpus A,B]\n"
    "                       [--busy none|half|both] [--spacing exact|gen|both]\n"
    "  --mode     what to measure (default full-load)\n"
    "  --seconds  length of one run (default 10)\n"
    "  --runs     runs of each figure, each printed, then the median (default 5)\n"
    "  --rate     full load: 9009 frames/s of 8 bytes, 21277 of 0 bytes, or both (default)\n"
    "  --pinning  on all cores, on two cores, or both (default: both for full-load, all otherwise)\n"
    "  --cpus     the two cores of --pinning two (default: the first two this program may use)\n"
    "  --busy     full load on a quiet machine, with a busy loop on half the cores, or both\n"
    "             (default none: quiet only)\n"
    "  --spacing  full load: each frame at its own deadline (exact, the default), at deadlines with the\n"
    "             default timer slack as canbus gen sends (gen), or both\n";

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
    } else if (key == "--spacing") {
      if (value == "both") {
        o.spacings = {bench::Spacing::kExact, bench::Spacing::kGen};
      } else if (const auto one = bench::spacingNamed(value)) {
        o.spacings = {*one};
      } else {
        return false;
      }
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


// Every frame accepted, at 1000K.
constexpr PortConfig kPortConfig{0, 0xFFFFFFFF, kBaud1000K, 0, 0};

bool openPort(uint8_t board) {
  if (TQ500_ActiveBoard(board) != 0 || TQ500_Init(board, 1) != 0) return false;
  return TQ500_Config(board, 1, &kPortConfig) == 0;
}

using bench::awaitState;
using bench::DriverRun;
using bench::kFailed;
using bench::kFinished;
using bench::kReady;
using bench::kStarting;
using bench::SharedRecord;
using bench::kCardThreads;
using bench::ReceiveCounts;
using bench::ReceiveTally;

// CPU of a driver host over a window, in cores.
struct CpuWindow {
  Clock::time_point t0;
  pid_t pid;
  double start, cardStart;

  explicit CpuWindow(pid_t p)
      : t0(Clock::now()), pid(p), start(bench::processCpuSeconds(p)),
        cardStart(bench::threadsCpuSeconds(p, kCardThreads)) {}
  // Of the whole process over the window so far.
  double wholeCores() const { return (bench::processCpuSeconds(pid) - start) / secondsSince(t0); }
  // The same without its card threads.
  double cores() const { return wholeCores() - cardCores(); }
  // Of its card threads over the window so far.
  double cardCores() const { return (bench::threadsCpuSeconds(pid, kCardThreads) - cardStart) / secondsSince(t0); }
};

// ---- full load ----

struct FrameKind {
  double rate;
  bool eightBytes;  // 8 data bytes with the frame's number in them; else none, its low bits in an 11-bit ID
};

// The client reads the card's port as the bus utility's receive thread does.
int cardReader(ReceiveTally& shared, const std::atomic<uint64_t>& sent, uint64_t offered, const FrameKind& kind) {
  if (!openPort(0)) {
    shared.state.store(kFailed);
    return 2;
  }
  shared.state.store(kReady, std::memory_order_release);
  bench::readPort({TQ500_RxMsgCount, TQ500_ReceiveMsg}, 0, 1, shared, offered, kind.eightBytes,
                  bench::cardLimits(kind.rate), sent);
  TQ500_CloseBoard(0);
  shared.state.store(kFinished, std::memory_order_release);
  return 0;
}

// The floor a user would pick instead of the card: a one-port plain board on the same bus, its
// library loaded by name as the bus utility loads it, read by the same loop. The reading thread is
// named after the library started its port's receive thread, which keeps the process's name.
constexpr const char* kPlainReadingThread = "plain reader";

int plainReader(ReceiveTally& shared, const std::atomic<uint64_t>& sent, uint64_t offered, const FrameKind& kind) {
  setenv("TQ500_VARNKBX_BOARDS", (std::string("C100 ") + kBus).c_str(), 1);
  const korvane::LibraryBindings& k = korvane::bindings();
  if (!korvane::BindKbxLibrary() || k.ActiveBoard(0) != 0 || k.Init(0, 1) != 0 || k.Config(0, 1, &kPortConfig) != 0 ||
      k.EnableRxIrq(0, 1) != 0 || k.InstallIrq(0) != 0) {
    shared.state.store(kFailed);
    return 2;
  }
  pthread_setname_np(pthread_self(), kPlainReadingThread);
  shared.state.store(kReady, std::memory_order_release);
  bench::readPort({k.RxMsgCount, k.ReceiveMsg}, 0, 1, shared, offered, kind.eightBytes,
                  bench::plainLimits(kind.rate), sent);
  k.CloseBoard(0);
  shared.state.store(kFinished, std::memory_order_release);
  return 0;
}

// Offers `count` frames of the kind at its rate, numbered from 0; `sent` counts them as they go.
bench::Offering offer(sim::BusNode& node, const FrameKind& kind, uint64_t count, bench::Spacing spacing,
                      std::atomic<uint64_t>& sent) {
  return bench::offerFrames(node, kind.rate, count, spacing, [&kind, &sent](uint64_t i, sim::BusFrame& f) {
    sent.store(i + 1, std::memory_order_relaxed);
    f.len = kind.eightBytes ? 8 : 0;
    if (kind.eightBytes) {
      f.id = 0x123;
      for (int b = 0; b < 8; ++b) f.data[b] = static_cast<uint8_t>(i >> (8 * b));
    } else {
      f.id = static_cast<uint32_t>(i & 0x7FF);
    }
  });
}

// CPU seconds of each process while the frames were offered, and the context switches of the two
// floors, which sleep on the bus.
struct OfferingCpu {
  double client = 0, driver = 0, card = 0, dump = 0, plain = 0, plainReading = 0;
  double dumpSwitches = 0, plainSwitches = 0;
};

struct FullLoadRun {
  bool ok = false;
  bench::Offering offering;
  ReceiveCounts card, plain;
  OfferingCpu cpu;
  std::string driverCpus;
  // Microseconds of processor a frame offered.
  double perFrame(double seconds) const { return offering.sent ? seconds / double(offering.sent) * 1e6 : 0; }
  double pathPerFrame() const { return perFrame(cpu.client + cpu.driver); }
  double perFrameCount(double n) const { return offering.sent ? n / double(offering.sent) : 0; }
  // The project's path against canbus dump, the one-port plain board and that board's reading
  // loop alone. The first two sleep on the bus and pay a wake-up for each of the sender's, so they
  // move with the spacing; the last polls as the card's reader does, and does not.
  double toDump() const { return pathPerFrame() / perFrame(cpu.dump); }
  double toBoard() const { return pathPerFrame() / perFrame(cpu.plain); }
  double toBoardLoop() const { return pathPerFrame() / perFrame(cpu.plainReading); }
};

// Reads the CPU of the processes of a run as they are now.
OfferingCpu readCpu(pid_t driver, pid_t client, pid_t dump, pid_t plain) {
  OfferingCpu c;
  c.card = bench::threadsCpuSeconds(driver, kCardThreads);
  c.driver = bench::processCpuSeconds(driver) - c.card;
  c.client = bench::processCpuSeconds(client);
  c.dump = bench::processCpuSeconds(dump);
  c.plain = bench::processCpuSeconds(plain);
  c.plainReading = bench::namedThreadsRunSeconds(plain, kPlainReadingThread);  // small: to the nanosecond
  c.dumpSwitches = bench::threadsSwitches(dump, "");
  c.plainSwitches = bench::threadsSwitches(plain, "");
  return c;
}

OfferingCpu operator-(const OfferingCpu& a, const OfferingCpu& b) {
  return {a.client - b.client,
          a.driver - b.driver,
          a.card - b.card,
          a.dump - b.dump,
          a.plain - b.plain,
          a.plainReading - b.plainReading,
          a.dumpSwitches - b.dumpSwitches,
          a.plainSwitches - b.plainSwitches};
}

// The card's reader, the plain board's reader and canbus dump read the same frames at once, so
// all three get them spaced alike.
FullLoadRun runFullLoad(const fs::path& bin, const FrameKind& kind, double seconds, bench::Spacing spacing) {
  FullLoadRun run;
  DriverRun driver(bin, {"--bus", kBus, "--card", "9030:0"}, 1);
  if (!driver.up) return run;
  run.driverCpus = bench::allowedCpus(driver.pid);
  const uint64_t count = static_cast<uint64_t>(kind.rate * seconds);
  SharedRecord<ReceiveTally> cardTally, plainTally;
  SharedRecord<std::atomic<uint64_t>> sent;
  testsupport::Child client([&] { return cardReader(*cardTally, *sent, count, kind); });
  if (!awaitState(cardTally->state, kReady, 15)) return run;
  testsupport::Child plain([&] { return plainReader(*plainTally, *sent, count, kind); });
  if (!awaitState(plainTally->state, kReady, 15)) return run;
  // The floor of the project's own tools: the bus tool reading every frame of the same bus.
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
  const OfferingCpu before = readCpu(driver.pid, client.pid(), dumpPid, plain.pid());
  run.offering = offer(*node, kind, count, spacing, *sent);
  run.cpu = readCpu(driver.pid, client.pid(), dumpPid, plain.pid()) - before;
  cardTally->offeringDone.store(true, std::memory_order_release);
  plainTally->offeringDone.store(true, std::memory_order_release);
  if (!awaitState(cardTally->state, kFinished, 60) || !awaitState(plainTally->state, kFinished, 60)) return run;
  client.wait();
  plain.wait();
  run.card = cardTally->counts;
  run.plain = plainTally->counts;
  run.ok = true;
  return run;
}

double lostPercent(const ReceiveCounts& t, const bench::Offering& o) {
  return o.sent ? 100.0 * double(t.lost) / double(o.sent) : 0;
}

void printRun(int i, const FullLoadRun& r, const FrameKind& kind, const std::string& loadNow) {
  const ReceiveCounts& t = r.card;
  const ReceiveCounts& p = r.plain;
  const bench::BufferLimits card = bench::cardLimits(kind.rate), plain = bench::plainLimits(kind.rate);
  const double dump = r.perFrame(r.cpu.dump), board = r.perFrame(r.cpu.plain);
  std::printf("  run %d: offered %llu (%.1f/s, %.2f frames a wake-up of the sender; held up %llu times, %.1f ms in "
              "all, %.2f ms at most)\n"
              "         card: received %llu  lost %llu (%.3f %%)  result 23: %llu  result 22: %llu  no frame (21): "
              "%llu  polls that found none: %llu  other: %llu  out of order: %llu\n"
              "         card's buffers: the reader held one longer than %.1f ms %llu times (longest %.2f ms), looked "
              "again later than %.1f ms %llu times (longest %.2f ms); more frames sent after the last one read than "
              "they hold %llu times (at most %llu); frames lost that no such lag explains: %llu; longest request "
              "%.2f ms, longest 1 ms pause %.2f ms\n"
              "         plain board: received %llu  lost %llu (%.3f %%); looked again later than its buffer holds "
              "(%.0f ms) %llu times (longest %.2f ms); more frames sent after the last one read than it holds %llu "
              "times (at most %llu); frames lost that no such lag explains: %llu\n"
              "         per frame offered: client %.1f + driver host %.1f = %.1f us (cpus %s; simulated card %.1f "
              "more); canbus dump %.1f us (%.2f context switches); one-port plain board %.1f us = its reading loop "
              "%.1f + its port's receive thread %.1f (%.2f context switches)\n"
              "         client + driver host / canbus dump %.2fx, / one-port plain board %.2fx, / its reading loop "
              "%.1fx (load %s)\n",
              i, (unsigned long long)r.offering.sent, double(r.offering.sent) / r.offering.seconds,
              r.offering.framesPerWakeUp(), (unsigned long long)r.offering.slips, r.offering.slippedMs,
              r.offering.maxLateMs, (unsigned long long)t.received, (unsigned long long)t.lost,
              lostPercent(t, r.offering), (unsigned long long)t.result23, (unsigned long long)t.result22,
              (unsigned long long)t.empty, (unsigned long long)t.idlePolls,
              (unsigned long long)(t.otherResults + t.malformed), (unsigned long long)t.outOfOrder, card.heldMs,
              (unsigned long long)t.heldTooLong, t.longestHeldMs, card.apartMs, (unsigned long long)t.apartTooLong,
              t.longestApartMs, (unsigned long long)t.behind, (unsigned long long)t.mostBehind,
              (unsigned long long)t.lostUnexplained, t.longestRequestMs, t.longestPauseMs,
              (unsigned long long)p.received, (unsigned long long)p.lost, lostPercent(p, r.offering), plain.apartMs,
              (unsigned long long)p.apartTooLong, p.longestApartMs, (unsigned long long)p.behind,
              (unsigned long long)p.mostBehind, (unsigned long long)p.lostUnexplained,
              r.perFrame(r.cpu.client), r.perFrame(r.cpu.driver), r.pathPerFrame(), r.driverCpus.c_str(),
              r.perFrame(r.cpu.card), dump, r.perFrameCount(r.cpu.dumpSwitches), board,
              r.perFrame(r.cpu.plainReading), board - r.perFrame(r.cpu.plainReading),
              r.perFrameCount(r.cpu.plainSwitches), r.toDump(), r.toBoard(), r.toBoardLoop(), loadNow.c_str());
  std::fflush(stdout);
}

void fullLoadFigure(const fs::path& bin, const FrameKind& kind, const Options& o, const char* where, bool busyHalf,
                    bench::Spacing spacing) {
  const long busyCount = busyHalf ? std::max(1L, sysconf(_SC_NPROCESSORS_ONLN) / 2) : 0;
  const bench::BufferLimits card = bench::cardLimits(kind.rate), plain = bench::plainLimits(kind.rate);
  std::printf("\nfull load %.0f frames/s, %s, %s, %s, %s, %d runs of %.0f s (load %s)\n"
              "  at this rate the card's two buffers of %llu records overflow when its reader holds one longer than "
              "%.1f ms or looks again later than %.1f ms; the plain board's buffer of %llu frames when its reader "
              "looks again later than %.0f ms\n",
              kind.rate,
              kind.eightBytes ? "8-byte frames, sequence number in the data"
                              : "0-byte frames, sequence number in an 11-bit ID",
              bench::spacingText(spacing), where, busyHalf ? "a busy loop on half the cores" : "no busy loops", o.runs,
              o.seconds, bench::loadAverage().c_str(), (unsigned long long)card.heldFrames, card.heldMs, card.apartMs,
              (unsigned long long)plain.heldFrames, plain.apartMs);
  std::vector<double> lost, lostPct, received, r23, client, driver, cardThreads, path, dump, board, boardReading,
      toDump, toBoard, toBoardLoop, pathCores, dumpCores;
  uint64_t lostTotal = 0, offeredTotal = 0, holdUps = 0, unexplained = 0, plainLost = 0;
  for (int i = 1; i <= o.runs; ++i) {
    std::unique_ptr<bench::BusyLoops> busy;
    if (busyCount) busy = std::make_unique<bench::BusyLoops>(busyCount);
    const FullLoadRun r = runFullLoad(bin, kind, o.seconds, spacing);
    const std::string loadNow = bench::loadAverage();
    busy.reset();
    if (!r.ok) {
      std::printf("  run %d: the driver host, a reader or canbus dump did not come up or end\n", i);
      continue;
    }
    printRun(i, r, kind, loadNow);
    const ReceiveCounts& t = r.card;
    lost.push_back(double(t.lost));
    lostPct.push_back(lostPercent(t, r.offering));
    received.push_back(double(t.received));
    r23.push_back(double(t.result23));
    client.push_back(r.perFrame(r.cpu.client));
    driver.push_back(r.perFrame(r.cpu.driver));
    cardThreads.push_back(r.perFrame(r.cpu.card));
    path.push_back(r.pathPerFrame());
    dump.push_back(r.perFrame(r.cpu.dump));
    board.push_back(r.perFrame(r.cpu.plain));
    boardReading.push_back(r.perFrame(r.cpu.plainReading));
    toDump.push_back(r.toDump());
    toBoard.push_back(r.toBoard());
    toBoardLoop.push_back(r.toBoardLoop());
    pathCores.push_back((r.cpu.client + r.cpu.driver) / r.offering.seconds);
    dumpCores.push_back(r.cpu.dump / r.offering.seconds);
    lostTotal += t.lost;
    offeredTotal += r.offering.sent;
    holdUps += t.heldTooLong + t.apartTooLong;
    unexplained += t.lostUnexplained;
    plainLost += r.plain.lost;
  }
  const auto spread = [](const std::vector<double>& v, const char* format) { return bench::medianAndSpread(v, format); };
  std::printf("  medians %.0f/s %s, %s, %s spacing (lowest to highest in brackets):\n"
              "    received %s  lost %s = %s %% (goal: %s)  result 23: %s\n"
              "    per frame offered: client %s + driver host %s = %s us (simulated card %s more); canbus dump %s us; "
              "one-port plain board %s us (its reading loop %s)\n"
              "    cores: client + driver host %s, canbus dump %s\n"
              "    client + driver host / canbus dump: %s (goal: at most 2x); / one-port plain board: %s (these two "
              "floors wake with the sender); / the plain board's reading loop: %s (does not)\n"
              "    all runs: card lost %llu of %llu, %llu hold-ups beyond its buffers, %llu frames lost that the "
              "reader's lag does not explain; plain board lost %llu\n",
              kind.rate, where, busyHalf ? "busy loops on half the cores" : "no busy loops",
              bench::spacingName(spacing), spread(received, "%.0f").c_str(), spread(lost, "%.0f").c_str(),
              spread(lostPct, "%.3f").c_str(), busyHalf ? "at most 0.1 %" : "0", spread(r23, "%.0f").c_str(),
              spread(client, "%.1f").c_str(), spread(driver, "%.1f").c_str(), spread(path, "%.1f").c_str(),
              spread(cardThreads, "%.1f").c_str(), spread(dump, "%.1f").c_str(), spread(board, "%.1f").c_str(),
              spread(boardReading, "%.1f").c_str(), spread(pathCores, "%.3f").c_str(),
              spread(dumpCores, "%.3f").c_str(), spread(toDump, "%.2fx").c_str(), spread(toBoard, "%.2fx").c_str(),
              spread(toBoardLoop, "%.1fx").c_str(),
              (unsigned long long)lostTotal, (unsigned long long)offeredTotal, (unsigned long long)holdUps,
              (unsigned long long)unexplained, (unsigned long long)plainLost);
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
  CpuWindow cpu(driver.pid);
  for (int c = 0; c < cards; ++c) tallies[c]->go.store(true, std::memory_order_release);
  for (int c = 0; c < cards; ++c)
    if (!awaitState(tallies[c]->state, kFinished, seconds + 30)) return step;
  step.driverCores = cpu.cores();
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
    CpuWindow cpu(driver.pid);
    const double switches = bench::threadsSwitches(driver.pid, "");
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    const double p = cpu.wholeCores() * 100;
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
    const bench::ScopedAffinity pin(w.pinned ? o.cpus : std::vector<int>{});
    if (w.pinned && !pin.applied()) {
      std::printf("\ncannot pin to cores %d,%d\n", o.cpus[0], o.cpus[1]);
      continue;
    }
    if (o.fullLoad) {
      for (const bool busy : {false, true}) {
        if (busy ? !o.busyHalf : !o.quiet) continue;
        for (const bench::Spacing spacing : o.spacings) {
          if (o.rate9009) fullLoadFigure(bin, {9009, true}, o, w.label, busy, spacing);
          if (o.rate21277) fullLoadFigure(bin, {21277, false}, o, w.label, busy, spacing);
        }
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
