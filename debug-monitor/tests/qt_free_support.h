// A fixture for tests against the recording fake card library (fake_tq500.cpp): a fresh runtime
// directory, TQ500_LIBRARY_PATH on the fake's directory and its call log read back.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <list>
#include <string>
#include <vector>

#include "platform/tests/support/runtime_dir.h"
#include "platform/tests/support/scoped_env.h"

namespace monitortest {

class FakeLibraryTest : public testsupport::RuntimeDirTest {
 protected:
  void SetUp() override {
    testsupport::RuntimeDirTest::SetUp();
    unsetenv("TQ500_DEBUG_OUTPUT");
    log_ = runtimeDir() / "fake-calls.log";
    Set("TQ500_FAKE_LOG", log_.c_str());
    Set("TQ500_LIBRARY_PATH", FAKE_TQ500_DIR);
    for (const char* name : {"TQ500_FAKE_CARDS", "TQ500_FAKE_REFUSE", "TQ500_FAKE_INIT_FAIL",
                             "TQ500_FAKE_SEND_RESULT", "TQ500_FAKE_RESET_RESULT"})
      Set(name, nullptr);
  }
  void TearDown() override {
    while (!env_.empty()) env_.pop_back();  // the latest first, so the first value comes back
    testsupport::RuntimeDirTest::TearDown();
  }

  void Set(const char* name, const char* value) { env_.emplace_back(name, value); }
  void SetCards(const char* cards) { Set("TQ500_FAKE_CARDS", cards); }
  void UseOldLibrary() { Set("TQ500_LIBRARY_PATH", FAKE_TQ500_OLD_DIR); }
  void UseNoLibrary() { Set("TQ500_LIBRARY_PATH", (runtimeDir() / "nothing-here").c_str()); }

  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void ClearCalls() { std::ofstream(log_, std::ios::trunc); }
  const std::filesystem::path& CallLog() const { return log_; }

 private:
  std::filesystem::path log_;
  std::list<testsupport::ScopedEnv> env_;  // later ones restore to the earlier values first
};

}  // namespace monitortest
