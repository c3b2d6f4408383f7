// Prints how many rows Korvane shows against the frames canbus gen offers at 1000K: on one port
// and on all eight ports of a simulated 8-port plain board, and on a TQ500 card through tq500drv;
// and Korvane's CPU use with the board open, idle and under that load. Asserts nothing.
// Runs offscreen unless QT_QPA_PLATFORM says otherwise.
// Usage: korvane_receive_rate_bench [SECONDS]   (default 30 per measurement)
#include <signal.h>
#include <sys/resource.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTabBar>
#include <QThread>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/config_dlg.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "bus-utility/ui/prompter.h"
#include "platform/tests/support/driver_host_process.h"
#include "platform/tests/support/runtime_dir.h"
#include "platform/tests/support/spawned_process.h"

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

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Rows the display thread has handed to the grids since the last call, per port; the row count
// starts again after the 20000th row, which the 5 ms polling sees as a drop.
struct RowCounter {
  uint32_t last[kMaxPorts] = {};
  uint64_t total[kMaxPorts] = {};
  void poll() {
    for (int p = 0; p < kMaxPorts; ++p) {
      const uint32_t now = state().rxRowCount[p].load();
      total[p] += now >= last[p] ? now - last[p] : now + (kGridDataRows - last[p]);
      last[p] = now;
    }
  }
};

// Runs the event loop for `seconds`, counting rows; returns the CPU share of one core.
double runFor(double seconds, RowCounter& rows, const std::function<bool()>& until = {}) {
  QElapsedTimer wall;
  wall.start();
  const double cpu0 = cpuSeconds();
  while (wall.elapsed() < seconds * 1000 && !(until && until())) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    rows.poll();
    QThread::msleep(5);
  }
  return 100.0 * (cpuSeconds() - cpu0) / (wall.elapsed() / 1000.0);
}

void measure(const char* title, CKorvaneDlg& dlg, BenchPrompter& prompter, const QString& entry,
             int ports, int rate, double seconds) {
  std::printf("%s\n", title);
  prompter.configure = openAt1000K(entry, ports);
  dlg.OnBoardConfiguration();
  if (!state().boardOpen) {
    std::printf("  the board did not open\n");
    return;
  }
  RowCounter rows;
  rows.poll();
  const double idle = runFor(seconds < 10 ? seconds : 10, rows);
  std::printf("  idle, board open: %.1f %% of a core\n", idle);

  const long count = static_cast<long>(rate * seconds);
  RowCounter load;
  load.poll();
  QElapsedTimer wall;
  wall.start();
  testsupport::SpawnedProcess gen({binDir() + "/canbus", "gen", "can0", "--rate",
                                   std::to_string(rate), "--count", std::to_string(count),
                                   "--len", "0", "--bitrate", "1000000"},
                                  testsupport::SpawnOutput{"/dev/null"});
  const double busy = runFor(seconds * 3 + 30, load, [&] { return gen.exited(); });
  const double genSeconds = wall.elapsed() / 1000.0;
  runFor(2, load);  // what is still on its way
  std::printf("  offered %ld frames at %d/s asked (%.0f/s reached, %.1f s)\n", count, rate,
              count / genSeconds, genSeconds);
  for (int p = 0; p < ports; ++p)
    std::printf("  port %d: %llu rows shown, %lld lost (%.2f %%)\n", p + 1,
                static_cast<unsigned long long>(load.total[p]),
                static_cast<long long>(count) - static_cast<long long>(load.total[p]),
                100.0 * (count - static_cast<double>(load.total[p])) / count);
  std::printf("  under load: %.1f %% of a core\n", busy);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 30.0;
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen"
                                                                   : qgetenv("QT_QPA_PLATFORM"));
  setenv("TQ500_LIBRARY_PATH", binDir().c_str(), 1);
  setenv("TQ500_VARNKBX_BOARDS", "C810 can0 can0 can0 can0 can0 can0 can0 can0", 1);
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
  std::printf("Korvane receive rates over %.0f s each, 0-byte frames at 1000K\n", seconds);
  measure("VARN-KBX800U, port 1, 21000 frames/s:", dlg, prompter, "Board No. 0 : VARN-KBX800U", 1,
          21000, seconds);
  measure("VARN-KBX800U, all 8 ports on one bus, 9000 frames/s each:", dlg, prompter,
          "Board No. 0 : VARN-KBX800U", 8, 9000, seconds);
  measure("VARN-TQ500 through tq500drv, port 1, 21000 frames/s:", dlg, prompter,
          "Board No. 0 : VARN-TQ500", 1, 21000, seconds);
  dlg.StopBoard(dlg.openBoardNo());
  setPrompter(nullptr);
  driver.stop(SIGTERM);
  return 0;
}
