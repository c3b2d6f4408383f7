// What the Qt tests of the debug monitor share: an offscreen application (qt_test_main.cpp), a
// fresh runtime directory per test, waits that keep the event loop running, and a hand on the
// modal dialogs the monitor opens.
#pragma once
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "debug-monitor/main_frame.h"
#include "debug-monitor/tests/scripted_prompter.h"
#include "platform/tests/support/runtime_dir.h"

namespace monitortest {

// Keeps serving events until `done` holds or `ms` have passed; gives `done()`.
inline bool waitUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms) return done();
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Once a visible dialog of type D appears under `owner`, runs `act` on it (once). Call before the
// command that opens the dialog modally.
template <typename D>
void whenOpen(QWidget* owner, std::function<void(D*)> act) {
  auto* timer = new QTimer(owner);
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, owner, [owner, timer, act] {
    for (D* dialog : owner->findChildren<D*>()) {
      if (!dialog->isVisible()) continue;
      timer->stop();
      timer->deleteLater();
      act(dialog);
      return;
    }
  });
  timer->start();
}

// Where snapshots go: $DEBUG_MONITOR_SNAPSHOT_DIR, if set.
inline void snapshot(QWidget* widget, const char* name) {
  const char* dir = std::getenv("DEBUG_MONITOR_SNAPSHOT_DIR");
  if (!dir || !*dir) return;
  widget->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/") + QString::fromLatin1(name));
}

// A shown, registered monitor window in the test's own runtime directory.
class MonitorTest : public testsupport::RuntimeDirTest {
 protected:
  void SetUp() override {
    testsupport::RuntimeDirTest::SetUp();
    unsetenv("TQ500_DEBUG_OUTPUT");
    window_ = std::make_unique<monitor::CMainFrame>(prompter_);
    QString error;
    ASSERT_TRUE(window_->registerWindow(&error)) << error.toStdString();
    window_->show();
  }
  void TearDown() override {
    window_.reset();
    testsupport::RuntimeDirTest::TearDown();
  }
  monitor::CMainFrame& window() { return *window_; }
  void destroyWindow() { window_.reset(); }

  ScriptedPrompter prompter_;

 private:
  std::unique_ptr<monitor::CMainFrame> window_;
};

inline std::vector<std::string> readLines(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace monitortest
