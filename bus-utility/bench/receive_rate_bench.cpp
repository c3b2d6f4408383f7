// Prints how many rows Korvane shows against the frames `canbus gen` offers at 1000K, and what it
// costs: on a one-port plain board, on port 1 of an 8-port plain board, on all eight ports of it
// (also with a busy loop on every core), and on a TQ500 card through tq500drv. Rows are counted
// as the dialog writes them into its grids, and the rows a grid holds at the end are checked to
// be in order. CPU is Korvane's (this process), for the card also tq500drv's; the idle figures
// are taken with the board open and nothing arriving, beside the floor of a 1 ms poll.
// Asserts nothing. Runs offscreen unless QT_QPA_PLATFORM says otherwise.
// Usage: korvane_receive_rate_bench [SECONDS]   (default 30 per measurement)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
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
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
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
#include "platform/tests/support/spawned_process.h"
#include "process_figures.h"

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

// CPU of this process and of tq500drv, as shares of one core over the wall time.
struct CpuShare {
  double korvane = 0;
  double driver = 0;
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
  const double driver0 = bench::processCpuSeconds(driver);
  check.start(until ? 50 : static_cast<int>(seconds * 1000));
  loop.exec();
  const double s = wall.elapsed() / 1000.0;
  return {100.0 * (ownCpuSeconds() - own0) / s,
          driver > 0 ? 100.0 * (bench::processCpuSeconds(driver) - driver0) / s : 0.0};
}

std::string cpuText(const CpuShare& c, pid_t driver) {
  char text[96];
  if (driver > 0)
    std::snprintf(text, sizeof text, "Korvane %.1f %% + tq500drv %.1f %% = %.1f %% of a core",
                  c.korvane, c.driver, c.korvane + c.driver);
  else
    std::snprintf(text, sizeof text, "Korvane %.1f %% of a core", c.korvane);
  return text;
}

// A busy loop on every core, in child processes, while it lives.
class BusyCores {
 public:
  BusyCores() {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < cores; ++i) {
      const pid_t pid = fork();
      if (pid == 0) {
        volatile unsigned long n = 0;
        for (;;) n = n + 1;
      }
      if (pid > 0) children_.push_back(pid);
    }
  }
  ~BusyCores() {
    for (pid_t pid : children_) kill(pid, SIGKILL);
    for (pid_t pid : children_) waitpid(pid, nullptr, 0);
  }
  size_t count() const { return children_.size(); }

 private:
  std::vector<pid_t> children_;
};

struct Measurement {
  const char* title;
  QString entry;    // the board's text in the configuration dialog
  int ports;        // the first ones enabled
  int rate;         // 0-byte frames a second offered on can0
  bool busyCores;   // a busy loop on every core meanwhile
};

// The floor of an idle board: one thread that sleeps 1 ms at a time, as the receive thread polls.
double pollFloor(double seconds) {
  double share = 0;
  std::thread poller([&] {
    timespec cpu0{}, cpu1{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu0);
    QElapsedTimer wall;
    wall.start();
    while (wall.elapsed() < seconds * 1000) platform::sleepMs(1);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu1);
    const double cpu = (cpu1.tv_sec - cpu0.tv_sec) + (cpu1.tv_nsec - cpu0.tv_nsec) / 1e9;
    share = 100.0 * cpu / (wall.elapsed() / 1000.0);
  });
  poller.join();
  return share;
}

void measure(const Measurement& m, CKorvaneDlg& dlg, BenchPrompter& prompter, double seconds) {
  std::printf("%s (load %s)\n", m.title, bench::loadAverage().c_str());
  prompter.configure = openAt1000K(m.entry, m.ports);
  dlg.OnBoardConfiguration();
  if (!state().boardOpen) {
    std::printf("  the board did not open\n");
    return;
  }
  const bool card = isCardModel(state().boardTable[state().selectedBoard].modelName);
  const pid_t driver = card ? bench::childByName("tq500drv") : -1;
  runFor(1, driver);  // the opening's clear requests and first passes
  const double idleSeconds = seconds < 10 ? seconds : 10;
  const CpuShare idle = runFor(idleSeconds, driver);
  std::printf("  idle, board open: %s; floor, a thread sleeping 1 ms a time: %.1f %%\n",
              cpuText(idle, driver).c_str(), pollFloor(idleSeconds));

  std::unique_ptr<BusyCores> busy;
  if (m.busyCores) busy = std::make_unique<BusyCores>();
  if (busy) std::printf("  %zu busy loops started (load %s)\n", busy->count(), bench::loadAverage().c_str());
  const long count = static_cast<long>(m.rate * seconds);
  ShownRows rows(dlg);
  QElapsedTimer wall;
  wall.start();
  testsupport::SpawnedProcess gen({binDir() + "/canbus", "gen", "can0", "--rate", std::to_string(m.rate),
                                   "--count", std::to_string(count), "--len", "0", "--bitrate", "1000000"},
                                  testsupport::SpawnOutput{"/dev/null"});
  const CpuShare load = runFor(seconds * 3 + 30, driver, [&] { return gen.exited(); });
  const double genSeconds = wall.elapsed() / 1000.0;
  runFor(2, driver);  // what is still on its way
  const std::string loadNow = bench::loadAverage();
  busy.reset();
  std::printf("  offered %ld frames at %d/s asked (%.0f/s reached, %.1f s)\n", count, m.rate,
              count / genSeconds, genSeconds);
  for (int p = 0; p < m.ports; ++p) {
    const uint64_t shown = rows.shown(p);
    std::printf("  port %d: %llu rows shown, %lld not shown (%.2f %%), %d of the rows left in the grid "
                "out of order\n",
                p + 1, static_cast<unsigned long long>(shown),
                static_cast<long long>(count) - static_cast<long long>(shown),
                100.0 * (count - static_cast<double>(shown)) / count, rows.outOfOrder(p));
  }
  std::printf("  under load: %s (load %s)\n", cpuText(load, driver).c_str(), loadNow.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                   : qgetenv("QT_QPA_PLATFORM"));
  setenv("TQ500_LIBRARY_PATH", binDir().c_str(), 1);
  setenv("TQ500_VARNKBX_BOARDS", "C810 can0 can0 can0 can0 can0 can0 can0 can0; C100 can0", 1);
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
  std::printf("Korvane receive rates over %.0f s each, frames at 1000K\n", seconds);
  const Measurement measurements[] = {
      {"VARN-KBX100, its one port, 21000 frames/s", "Board No. 1 : VARN-KBX100", 1, 21000, false},
      {"VARN-KBX800U, port 1, 21000 frames/s", "Board No. 0 : VARN-KBX800U", 1, 21000, false},
      {"VARN-KBX800U, all 8 ports on one bus, 9000 frames/s each", "Board No. 0 : VARN-KBX800U", 8,
       9000, false},
      {"VARN-KBX800U, all 8 ports, 9000 frames/s each, a busy loop on every core",
       "Board No. 0 : VARN-KBX800U", 8, 9000, true},
      {"VARN-TQ500 through tq500drv, port 1, 21000 frames/s", "Board No. 0 : VARN-TQ500", 1, 21000,
       false},
  };
  for (const Measurement& m : measurements) measure(m, dlg, prompter, seconds);
  dlg.StopBoard(dlg.openBoardNo());
  setPrompter(nullptr);
  driver.stop(SIGTERM);
  return 0;
}
