// Shared by the board listing, configuration and opening tests: a fresh program state, a private
// runtime directory, the recording fakes found through TQ500_LIBRARY_PATH and a scripted prompter.
#pragma once
#include <gtest/gtest.h>

#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bus-utility/core/board_config_state.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/config_dlg.h"
#include "platform/module.h"
#include "platform/tests/support/runtime_dir.h"
#include "platform/tests/support/scoped_env.h"
#include "support/fake_library.h"
#include "support/scripted_prompter.h"

namespace korvane::test {

class BoardTest : public testsupport::RuntimeDirTest {
 protected:
  void SetUp() override {
    RuntimeDirTest::SetUp();
    resetToProgramStart(state());
    boardConfigState() = BoardConfigState{};
    setEnv("TQ500_LIBRARY_PATH", fakeLibraryDir().c_str());
    setEnv("TQ500_DEBUG_OUTPUT", (runtimeDir() / "debug.txt").c_str());
    for (const char* v : {"FAKE_KBX_MODELS", "FAKE_TQ500_CARDS", "FAKE_WZL500_CARDS",
                          "FAKE_HRB500_CARDS"})
      setEnv(v, nullptr);
  }
  void TearDown() override {
    envs_.clear();
    RuntimeDirTest::TearDown();
  }

  // For the rest of the test; a null value clears the variable.
  void setEnv(const char* name, const char* value) {
    envs_.push_back(std::make_unique<testsupport::ScopedEnv>(name, value));
  }

  // A library directory holding only the fakes asked for.
  std::string libraryDirWith(bool kbx, bool tq500) {
    namespace fs = std::filesystem;
    fs::path dir = runtimeDir() / (std::string("libs") + (kbx ? "-kbx" : "") + (tq500 ? "-tq500" : ""));
    fs::create_directories(dir);
    for (const auto& [wanted, name] : {std::pair{kbx, "VARNKBX.Dll"}, std::pair{tq500, "TQ500.Dll"}}) {
      const std::string file = platform::sharedObjectName(name).value();
      if (wanted) fs::create_symlink(fs::path(fakeLibraryDir()) / file, dir / file);
    }
    return dir.string();
  }

  std::string debugOutput() const;

  ScriptedPrompter prompter;

 private:
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> envs_;
};

inline std::string BoardTest::debugOutput() const {
  std::string text;
  if (FILE* f = std::fopen((runtimeDir() / "debug.txt").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// A modal script for the configuration dialog: acts on it, then returns the result it ended with.
inline std::function<int(QDialog*)> onConfigDialog(std::function<void(CConfigDlg&)> act) {
  return [act](QDialog* d) {
    auto* dlg = qobject_cast<CConfigDlg*>(d);
    if (!dlg) {
      ADD_FAILURE() << "not the configuration dialog";
      return int(QDialog::Rejected);
    }
    act(*dlg);
    return dlg->result();
  };
}

// The lines of a fake's log that are calls of the board's own functions (no listing calls).
inline std::vector<std::string> logLines(const std::string& log) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    if (end > start) lines.push_back(log.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace korvane::test
