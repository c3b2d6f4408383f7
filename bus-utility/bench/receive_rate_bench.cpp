// Prints how many rows Korvane shows against the frames offered on the bus at 1000K (by a sender as
// on a real bus, bus_offer.h, in a process of its own, every measurement with the same spacing),
// and what it costs: on a one-port plain board, on port 1 of an 8-port plain board, on all eight
// ports of it (also with a busy loop on every core), and on a TQ500 card through tq500drv (also
// with a busy loop on half the cores). Rows are counted as the dialog writes them into its grids,
// and the rows a grid holds at the end are checked to be in order. CPU is Korvane's (this
// process), for the card also tq500drv's, given without the threads of its simulated card (which
// stand for the card's hardware), as shares of a core and per frame offered; the idle figures are
// taken with the board open and nothing arriving, beside the floor of a 1 ms poll, and for the card
// count both processes, as the user runs both, also beside the floor of any driver host of its own
// process (the poll, then a blocking round trip to a process asleep in its receive). Every measurement runs three times (--runs), each
// run is printed, then the medians with their spread; at the end the card against the one-port
// plain board. Asserts nothing. Runs offscreen unless QT_QPA_PLATFORM says otherwise.
// Usage: korvane_receive_rate_bench [--seconds N] [--runs R] [--only KEY,...] [--spacing exact|gen]
//                                   [SECONDS]
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/config_dlg.h"
#include "bus-utility/ui/flex_grid.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "bus-utility/ui/prompter.h"
#include "platform/clocks.h"
#include "platform/tests/support/driver_host_process.h"
#include "platform/tests/support/runtime_dir.h"
#include "platform/tests/support/forked_child.h"
#include "bench_processes.h"
#include "bus_offer.h"
#include "driver_run.h"
#include "process_figures.h"
#include "socket_ping_pong.h"

using namespace korvane;

namespace {

std::string binDir() { return KORVANE_BIN_DIR; }

// Answers every question and runs the configuration dialog through `configure`.
class BenchPrompter : public Prompter {
 public:
  std::function<void(CConfigDlg&)> configure;
  int messageBox(QWidget*, const QString& text, const QString&, MsgIcon, MsgButtons) override {
    if (text != "Configure OK !") std::printf("  message: %s\n", text.toLocal8Bit().constData());
    return IDYES;
  }
  QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  int runModal(QDialog* d) override {
    if (auto* c = qobject_cast<CConfigDlg*>(d); c && configure) configure(*c);
    return d->result();
  }
};

// Board `entryText`, the first `ports` ports enabled at 1000K.
std::function<void(CConfigDlg&)> openAt1000K(const QString& entryText, int ports) {
  return [=](CConfigDlg& c) {
    c.boardCombo->setCurrentIndex(c.boardCombo->findText(entryText));
    c.OnBoardChange();
    for (int p = 0; p < ports; ++p) {
      if (!c.portChecks[p]->isChecked()) c.portChecks[p]->click();
      c.portTabs->setCurrentIndex(p);
      c.baudCombo->setCurrentIndex(8);
      c.OnBaudChange();
    }
    c.okButton->click();
  };
}

double ownCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The rows the dialog has written into its grids since the start, and whether what the grids
// hold at the end came in order: the time stamps of a grid's rows never go back.
class ShownRows {
 public:
  explicit ShownRows(const CKorvaneDlg& dlg) : dlg_(dlg), start_(dlg.rowsWritten) {}
  uint64_t shown(int p) const { return dlg_.rowsWritten[p] - start_[p]; }
  int outOfOrder(int p) const {
    int back = 0;
    double last = -1;
    for (int r = 1; r <= kGridDataRows; ++r) {
      const QString t = dlg_.grids[p]->TextMatrix(r, 13);
      if (t.isEmpty()) continue;
      const double stamp = t.toDouble();
      back += stamp < last;
      last = stamp;
    }
    return back;
  }

 private:
  const CKorvaneDlg& dlg_;
  std::array<uint64_t, 8> start_;
};

// CPU of this process and of tq500drv (with and without its simulated card's own threads, which
// stand for the card's hardware), as shares of one core over the wall time.
struct CpuShare {
  double korvane = 0;
  double driver = 0;      // without the card's threads
  double driverCard = 0;  // the card's threads
  double seconds = 0;     // the wall time
  double user() const { return korvane + driver; }  // what the user's processes cost
  // Microseconds of processor a frame, of a share over the wall time.
  double perFrame(double share, uint64_t frames) const {
    return frames ? share / 100 * seconds / double(frames) * 1e6 : 0;
  }
};

// Runs the event loop as the program does for `seconds`, or until `until` holds.
CpuShare runFor(double seconds, pid_t driver, const std::function<bool()>& until = {}) {
  QEventLoop loop;
  QTimer check;
  QElapsedTimer wall;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (wall.elapsed() >= seconds * 1000 || (until && until())) loop.quit();
  });
  wall.start();
  const double own0 = ownCpuSeconds();
  const double driver0 = driver > 0 ? bench::processCpuSeconds(driver) : 0;
  const double card0 = driver > 0 ? bench::threadsCpuSeconds(driver, bench::kCardThreads) : 0;
  check.start(until ? 50 : static_cast<int>(seconds * 1000));
  loop.exec();
  const double s = wall.elapsed() / 1000.0;
  CpuShare c;
  c.seconds = s;
  c.korvane = 100.0 * (ownCpuSeconds() - own0) / s;
  if (driver > 0) {
    c.driverCard = 100.0 * (bench::threadsCpuSeconds(driver, bench::kCardThreads) - card0) / s;
    c.driver = 100.0 * (bench::processCpuSeconds(driver) - driver0) / s - c.driverCard;
  }
  return c;
}

// Shares with two decimals for the idle figures, one for the load.
std::string cpuText(const CpuShare& c, bool card, const char* format = "%.1f") {
  char k[32], d[32], sum[32], threads[32], text[256];
  std::snprintf(k, sizeof k, format, c.korvane);
  std::snprintf(d, sizeof d, format, c.driver);
  std::snprintf(sum, sizeof sum, format, c.user());
  std::snprintf(threads, sizeof threads, format, c.driverCard);
  if (card)
    std::snprintf(text, sizeof text, "Korvane %s %% + tq500drv %s %% = %s %% of a core (the card's threads %s %% more)", k,
                  d, sum, threads);
  else
    std::snprintf(text, sizeof text, "Korvane %s %% of a core", k);
  return text;
}

// The same per frame offered (to a port, where several take each).
std::string perFrameText(const CpuShare& c, bool card, uint64_t frames, int ports) {
  char text[192];
  if (card)
    std::snprintf(text, sizeof text, "Korvane %.1f + tq500drv %.1f = %.1f us a frame offered (the card's threads %.1f more)",
                  c.perFrame(c.korvane, frames), c.perFrame(c.driver, frames), c.perFrame(c.user(), frames),
                  c.perFrame(c.driverCard, frames));
  else
    std::snprintf(text, sizeof text, "Korvane %.1f us a frame offered%s", c.perFrame(c.korvane, frames),
                  ports > 1 ? " to a port" : "");
  return text;
}

struct Measurement {
  const char* key;    // its name on the command line
  const char* title;
  QString entry;      // the board's text in the configuration dialog
  int ports;          // the first ones enabled
  int rate;           // 0-byte frames a second offered on can0
  int busyShare;      // busy loops on none (0), half (2) or every (1) core meanwhile
};

// The floors of an idle board: one thread that sleeps 1 ms at a time, as the receive thread polls;
// and for a card, the least any driver host of its own process costs: the same sleep, then one
// blocking round trip (a request's size and its reply's) to a process that sleeps in its receive,
// as each poll wakes the host, both processes counted.
struct IdleFloors {
  double sleep = 0, roundTrip = 0;
};

IdleFloors idleFloors(double seconds, bench::BlockingRounds* host) {
  IdleFloors f;
  std::thread poller([&] {
    const auto measure = [&](bool withHost) {
      const double host0 = withHost ? host->serverRunSeconds() : 0;
      const double cpu0 = bench::threadCpuSeconds();
      QElapsedTimer wall;
      wall.start();
      while (wall.elapsed() < seconds * 1000) {
        platform::sleepMs(1);
        if (withHost && !host->round()) return -1.0;
      }
      double cpu = bench::threadCpuSeconds() - cpu0;
      if (withHost) cpu += host->serverRunSeconds() - host0;
      return 100.0 * cpu / (wall.elapsed() / 1000.0);
    };
    f.sleep = measure(false);
    if (host && *host) f.roundTrip = measure(true);
  });
  poller.join();
  return f;
}

// One run's figures.
struct RunFigures {
  bool ok = false;
  CpuShare idle, load;
  double floor = 0;
  double hostFloor = 0;  // a card's: the sleep and a blocking round trip, both processes
  uint64_t frames = 0;  // offered, once for each port that takes them
  std::vector<double> notShownPercent;  // a port
};

// What the sender in its own process reports.
struct SenderReport {
  std::atomic<bool> done{false};
  bench::Offering offering;
};

RunFigures measureOnce(const Measurement& m, CKorvaneDlg& dlg, BenchPrompter& prompter, double seconds,
                       bench::Spacing spacing, bench::BlockingRounds& host) {
  RunFigures f;
  prompter.configure = openAt1000K(m.entry, m.ports);
  dlg.OnBoardConfiguration();
  if (!state().boardOpen) {
    std::printf("  the board did not open\n");
    return f;
  }
  const bool card = isCardModel(state().boardTable[state().selectedBoard].modelName);
  const pid_t driver = card ? bench::childByName("tq500drv") : -1;
  runFor(1, driver);  // the opening's clear requests and first passes
  const double idleSeconds = seconds < 10 ? seconds : 10;
  f.idle = runFor(idleSeconds, driver);
  const IdleFloors floors = idleFloors(idleSeconds, card ? &host : nullptr);
  f.floor = floors.sleep;
  f.hostFloor = floors.roundTrip;
  std::printf("  idle, board open: %s; floor, a thread sleeping 1 ms a time: %.2f %%; %s / floor %.2fx\n",
              cpuText(f.idle, card, "%.2f").c_str(), f.floor, card ? "Korvane + tq500drv" : "Korvane",
              f.floor > 0 ? f.idle.user() / f.floor : 0);
  if (card)
    std::printf("    floor of a host process: the sleep, then a blocking round trip to a process asleep in its receive, "
                "both counted: %.2f %%; Korvane + tq500drv / it %.2fx\n",
                f.hostFloor, f.hostFloor > 0 ? f.idle.user() / f.hostFloor : 0);

  std::unique_ptr<bench::BusyLoops> busy;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  if (m.busyShare) busy = std::make_unique<bench::BusyLoops>(std::max(1L, cores / m.busyShare));
  if (busy) std::printf("  %zu busy loops started (load %s)\n", busy->count(), bench::loadAverage().c_str());
  const long count = static_cast<long>(m.rate * seconds);
  ShownRows rows(dlg);
  QElapsedTimer wall;
  wall.start();
  bench::SharedRecord<SenderReport> sent;
  testsupport::Child sender([&] {
    auto node = sim::BusNode::attach("can0", 1000000);
    sent->offering =
        bench::offerFrames(*node, m.rate, uint64_t(count), spacing, [](uint64_t, sim::BusFrame& f) { f.id = 0x100; });
    sent->done.store(true);
    return 0;
  }, unsigned(seconds * 3 + 60));  // longer than the wait for it below
  f.load = runFor(seconds * 3 + 30, driver, [&] { return sent->done.load(); });
  sender.wait();
  const double genSeconds = wall.elapsed() / 1000.0;
  runFor(2, driver);  // what is still on its way
  const std::string loadNow = bench::loadAverage();
  busy.reset();
  f.frames = sent->offering.sent * uint64_t(m.ports);
  std::printf("  offered %ld frames at %d/s asked (%.0f/s reached, %.1f s; %.2f frames a wake-up of the sender)\n",
              count, m.rate, count / genSeconds, genSeconds, sent->offering.framesPerWakeUp());
  for (int p = 0; p < m.ports; ++p) {
    const uint64_t shown = rows.shown(p);
    const double notShown = 100.0 * (count - static_cast<double>(shown)) / count;
    f.notShownPercent.push_back(notShown);
    std::printf("  port %d: %llu rows shown, %lld not shown (%.3f %%), %d of the rows left in the grid "
                "out of order\n",
                p + 1, static_cast<unsigned long long>(shown),
                static_cast<long long>(count) - static_cast<long long>(shown), notShown, rows.outOfOrder(p));
  }
  std::printf("  under load: %s; %s (load %s)\n", cpuText(f.load, card).c_str(),
              perFrameText(f.load, card, f.frames, m.ports).c_str(), loadNow.c_str());
  std::fflush(stdout);
  f.ok = true;
  return f;
}

// The medians of one measurement's runs, kept for the comparisons at the end. "User" is Korvane,
// plus tq500drv without the card's threads for a card.
struct Summary {
  bool ok = false;
  double loadCpu = 0, loadPerFrame = 0;
  double idleUser = 0, idleKorvane = 0, floor = 0, hostFloor = 0;
};

Summary measure(const Measurement& m, CKorvaneDlg& dlg, BenchPrompter& prompter, double seconds, int runs,
                bench::Spacing spacing, bench::BlockingRounds& host) {
  std::printf("\n%s, %s, %d runs of %.0f s (load %s)\n", m.title, bench::spacingText(spacing), runs, seconds,
              bench::loadAverage().c_str());
  std::vector<double> notShown, worstPort, loadCpu, korvane, driver, card, perFrame, korvaneFrame, driverFrame,
      cardFrame, idleUser, idleKorvane, idleDriver, idleCard, floor, idleRatio, hostFloor, hostRatio;
  bool isCard = false;
  for (int i = 1; i <= runs; ++i) {
    std::printf(" run %d\n", i);
    const RunFigures f = measureOnce(m, dlg, prompter, seconds, spacing, host);
    if (!f.ok) continue;
    isCard = isCardModel(state().boardTable[state().selectedBoard].modelName);
    double sum = 0, worst = 0;
    for (double p : f.notShownPercent) {
      sum += p;
      worst = std::max(worst, p);
    }
    notShown.push_back(sum / double(f.notShownPercent.size()));
    worstPort.push_back(worst);
    korvane.push_back(f.load.korvane);
    driver.push_back(f.load.driver);
    card.push_back(f.load.driverCard);
    loadCpu.push_back(f.load.user());
    perFrame.push_back(f.load.perFrame(f.load.user(), f.frames));
    korvaneFrame.push_back(f.load.perFrame(f.load.korvane, f.frames));
    driverFrame.push_back(f.load.perFrame(f.load.driver, f.frames));
    cardFrame.push_back(f.load.perFrame(f.load.driverCard, f.frames));
    idleUser.push_back(f.idle.user());
    idleKorvane.push_back(f.idle.korvane);
    idleDriver.push_back(f.idle.driver);
    idleCard.push_back(f.idle.driverCard);
    floor.push_back(f.floor);
    idleRatio.push_back(f.floor > 0 ? f.idle.user() / f.floor : 0);
    hostFloor.push_back(f.hostFloor);
    hostRatio.push_back(f.hostFloor > 0 ? f.idle.user() / f.hostFloor : 0);
  }
  const auto spread = [](const std::vector<double>& v, const char* format) { return bench::medianAndSpread(v, format); };
  Summary s;
  if (notShown.empty()) return s;
  std::printf(" medians of %zu runs (lowest to highest in brackets):\n", notShown.size());
  std::printf("  rows not shown: %s %% a port on average, %s %% on the worst port\n",
              bench::medianAndSpread(notShown, "%.3f").c_str(), bench::medianAndSpread(worstPort, "%.3f").c_str());
  if (isCard) {
    std::printf("  under load: Korvane %s %% + tq500drv %s %% = %s %% of a core (the card's threads %s %% more)\n"
                "    per frame offered: Korvane %s + tq500drv %s = %s us (the card's threads %s more)\n",
                spread(korvane, "%.1f").c_str(), spread(driver, "%.1f").c_str(), spread(loadCpu, "%.1f").c_str(),
                spread(card, "%.1f").c_str(), spread(korvaneFrame, "%.1f").c_str(), spread(driverFrame, "%.1f").c_str(),
                spread(perFrame, "%.1f").c_str(), spread(cardFrame, "%.1f").c_str());
    std::printf("  idle, board open: Korvane %s %% + tq500drv %s %% = %s %% (the card's threads %s %% more); floor, a "
                "thread sleeping 1 ms a time: %s %%; Korvane + tq500drv / floor %s\n",
                spread(idleKorvane, "%.2f").c_str(), spread(idleDriver, "%.2f").c_str(), spread(idleUser, "%.2f").c_str(),
                spread(idleCard, "%.2f").c_str(), spread(floor, "%.2f").c_str(), spread(idleRatio, "%.2fx").c_str());
    std::printf("    floor of a host process (the sleep and a blocking round trip, both processes): %s %%; Korvane + "
                "tq500drv / it %s\n",
                spread(hostFloor, "%.2f").c_str(), spread(hostRatio, "%.2fx").c_str());
  } else {
    std::printf("  under load: Korvane %s %% of a core, %s us a frame offered%s\n", spread(korvane, "%.1f").c_str(),
                spread(korvaneFrame, "%.1f").c_str(), m.ports > 1 ? " to a port" : "");
    std::printf("  idle, board open: Korvane %s %%; floor, a thread sleeping 1 ms a time: %s %%; Korvane / floor %s\n",
                spread(idleKorvane, "%.2f").c_str(), spread(floor, "%.2f").c_str(), spread(idleRatio, "%.2fx").c_str());
  }
  std::fflush(stdout);
  s.ok = true;
  s.loadCpu = bench::median(loadCpu);
  s.loadPerFrame = bench::median(perFrame);
  s.idleUser = bench::median(idleUser);
  s.idleKorvane = bench::median(idleKorvane);
  s.floor = bench::median(floor);
  s.hostFloor = bench::median(hostFloor);
  return s;
}

const char* kUsage =
    "usage: korvane_receive_rate_bench [--seconds N] [--runs R] [--only KEY,...] [--spacing exact|gen] [SECONDS]\n"
    "  --seconds  length of one measurement under load (default 30)\n"
    "  --runs     runs of each measurement, each printed, then the medians (default 3)\n"
    "  --only     the measurements to take, of: plain1 plain8-port1 plain8 plain8-busy card card-busy-half\n"
    "  --spacing  how the sender spaces the frames for every measurement: each at its own deadline (exact,\n"
    "             the default) or at deadlines with the default timer slack, as canbus gen sends (gen)\n";

}  // namespace

int main(int argc, char** argv) {
  double seconds = 30.0;
  int runs = 3;
  QStringList only;
  bench::Spacing spacing = bench::Spacing::kExact;
  for (int i = 1; i < argc; ++i) {
    const std::string key = argv[i];
    if (key == "-h" || key == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (key.rfind("--", 0) != 0) {
      seconds = std::atof(argv[i]);  // the former positional form
    } else if (i + 1 < argc && key == "--seconds") {
      seconds = std::atof(argv[++i]);
    } else if (i + 1 < argc && key == "--runs") {
      runs = std::atoi(argv[++i]);
    } else if (i + 1 < argc && key == "--only") {
      only = QString(argv[++i]).split(',', Qt::SkipEmptyParts);
    } else if (const auto named = i + 1 < argc && key == "--spacing" ? bench::spacingNamed(argv[++i]) : std::nullopt) {
      spacing = *named;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!(seconds > 0) || runs < 1) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                   : qgetenv("QT_QPA_PLATFORM"));
  setenv("TQ500_LIBRARY_PATH", binDir().c_str(), 1);
  setenv("TQ500_VARNKBX_BOARDS", "C810 can0 can0 can0 can0 can0 can0 can0 can0; C100 can0", 1);
  // Forked first, while this process has no other thread.
  bench::BlockingRounds host(bench::kRxMsgCountRequestBytes, bench::kRxMsgCountReplyBytes, {});
  testsupport::RuntimeDir runtime;
  testsupport::DriverHostProcess driver(binDir() + "/tq500drv", {},
                                        testsupport::SpawnOutput{"/dev/null"});
  if (!driver.waitForDevices(4)) std::printf("tq500drv published no cards\n");

  QApplication app(argc, argv);
  BenchPrompter prompter;
  setPrompter(&prompter);
  resetToProgramStart(state());
  CKorvaneDlg dlg;
  state().openConfigOnFirstPaint = 0;
  dlg.show();
  std::printf("Korvane receive rates over %.0f s each, %d runs, frames at 1000K (load %s)\n", seconds, runs,
              bench::loadAverage().c_str());
  const Measurement measurements[] = {
      {"plain1", "VARN-KBX100, its one port, 21277 frames/s", "Board No. 1 : VARN-KBX100", 1, 21277, 0},
      {"plain8-port1", "VARN-KBX800U, port 1, 21277 frames/s", "Board No. 0 : VARN-KBX800U", 1, 21277, 0},
      {"plain8", "VARN-KBX800U, all 8 ports on one bus, 9000 frames/s each", "Board No. 0 : VARN-KBX800U", 8,
       9000, 0},
      {"plain8-busy", "VARN-KBX800U, all 8 ports, 9000 frames/s each, a busy loop on every core",
       "Board No. 0 : VARN-KBX800U", 8, 9000, 1},
      {"card", "VARN-TQ500 through tq500drv, port 1, 21277 frames/s", "Board No. 0 : VARN-TQ500", 1, 21277, 0},
      {"card-busy-half", "VARN-TQ500 through tq500drv, port 1, 21277 frames/s, a busy loop on half the cores",
       "Board No. 0 : VARN-TQ500", 1, 21277, 2},
  };
  Summary plain1, card;
  for (const Measurement& m : measurements) {
    if (!only.isEmpty() && !only.contains(m.key)) continue;
    const Summary s = measure(m, dlg, prompter, seconds, runs, spacing, host);
    if (std::string(m.key) == "plain1") plain1 = s;
    if (std::string(m.key) == "card") card = s;
  }
  if (plain1.ok && card.ok)
    std::printf("\nthe card at 21277 frames/s, %s spacing: Korvane + tq500drv (without the card's threads) %.1f %% of a "
                "core, %.1f us a frame, against Korvane on the one-port plain board %.1f %%, %.1f us: %.2fx a frame "
                "(goal: at most 1.5x)\n",
                bench::spacingName(spacing), card.loadCpu, card.loadPerFrame, plain1.loadCpu, plain1.loadPerFrame,
                plain1.loadPerFrame > 0 ? card.loadPerFrame / plain1.loadPerFrame : 0);
  if (card.ok)
    std::printf("the card idle: Korvane + tq500drv (without the card's threads) %.2f %% against a thread sleeping 1 ms "
                "at a time %.2f %%: %.2fx (goal: at most 3x); Korvane alone %.2f %%; against the floor of a host "
                "process %.2f %%: %.2fx\n",
                card.idleUser, card.floor, card.floor > 0 ? card.idleUser / card.floor : 0, card.idleKorvane,
                card.hostFloor, card.hostFloor > 0 ? card.idleUser / card.hostFloor : 0);
  dlg.StopBoard(dlg.openBoardNo());
  setPrompter(nullptr);
  driver.stop(SIGTERM);
  std::printf("\nload average at end %s\n", bench::loadAverage().c_str());
  return 0;
}
