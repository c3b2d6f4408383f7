// The firmware update against the recording fake libraries: a fresh main dialog, the cards 0 and 1
// (TQ500), 2 (WZL500) and 3 (HRB500) as the last listing counted them, and firmware files made in
// a private directory.
#pragma once
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <QDialog>
#include <QWidget>
#include <QTemporaryDir>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "bus-utility/ui/update_dlg.h"
#include "platform/tests/support/scoped_env.h"
#include "support/fake_library.h"
#include "support/scripted_prompter.h"

namespace korvane::test {

// Before the first library is loaded: this binary sees only the fakes.
inline const bool kFakeLibraries = (::setenv("TQ500_LIBRARY_PATH", KORVANE_FAKE_DIR, 1), true);

// Where window snapshots go: $KORVANE_SNAPSHOT_DIR, if set.
inline void snapshot(QWidget* widget, const char* name) {
  const char* dir = std::getenv("KORVANE_SNAPSHOT_DIR");
  if (!dir || !*dir) return;
  widget->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/") + QString::fromLatin1(name));
}

// 2016-03-01 12:00:00 local time.
inline std::time_t firmwareTime() {
  std::tm t{};
  t.tm_year = 2016 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 1;
  t.tm_hour = 12;
  t.tm_isdst = -1;
  return std::mktime(&t);
}

class FirmwareFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetToProgramStart(state());
    state().tq500Count = 2;
    state().wzl500Count = 1;
    state().hrb500Count = 1;
    main_ = std::make_unique<CKorvaneDlg>();
    tq().clear();
    kbx().clear();
  }
  void TearDown() override { main_.reset(); }

  static FakeLibrary& tq() {
    static FakeLibrary lib("TQ500.Dll");
    return lib;
  }
  static FakeLibrary& kbx() {
    static FakeLibrary lib("VARNKBX.Dll");
    return lib;
  }

  // Runs Update Firmware; `inside` acts on the dialog, which is then left with Esc unless it has
  // ended by itself.
  void runUpdate(const std::function<void(CUpdate*)>& inside = {}) {
    prompter_.modalScripts.push_back([inside](QDialog* d) {
      auto* dialog = static_cast<CUpdate*>(d);
      if (inside) inside(dialog);
      if (!dialog->ended()) dialog->reject();
      return d->result();
    });
    main_->OnUpdateFirmware();
  }

  // A file of `size` bytes (the digits 1 to 9 over and over), modified at firmwareTime().
  std::string makeFile(const std::string& name, size_t size) {
    const std::string path = files_.path().toStdString() + "/" + name;
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('1' + i % 9);
    std::ofstream(path, std::ios::binary) << bytes;
    const struct timespec times[2] = {{firmwareTime(), 0}, {firmwareTime(), 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    return path;
  }

  // The lines of a fake's log that begin with one of `prefixes`.
  static std::vector<std::string> calls(const std::string& log,
                                        std::initializer_list<const char*> prefixes = {}) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
      bool keep = prefixes.size() == 0;
      for (const char* p : prefixes) keep = keep || line.rfind(p, 0) == 0;
      if (keep) out.push_back(line);
    }
    return out;
  }

  ScriptedPrompter prompter_;
  std::unique_ptr<CKorvaneDlg> main_;
  QTemporaryDir files_;
  testsupport::ScopedEnv tqCards_{"FAKE_TQ500_CARDS", "0:C101,1:C111"};
  testsupport::ScopedEnv wzlCards_{"FAKE_WZL500_CARDS", "2:C104"};
  testsupport::ScopedEnv hrbCards_{"FAKE_HRB500_CARDS", "3:C108"};
  testsupport::ScopedEnv held_{"FAKE_FIRMWARE_INFO", "TQ500FW.EXE,36,3,1,12,0,0,98304"};
};

}  // namespace korvane::test
