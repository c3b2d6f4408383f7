// A fresh runtime directory (mode 0700), named by TQ500_RUNTIME_DIR, or another variable, while it
// lives (children inherit it).
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/tests/support/scoped_env.h"

namespace testsupport {

// Removed with everything in it at the end, when the variable's previous value (or its absence)
// comes back, so later tests of the process do not re-create this one.
class RuntimeDir {
 public:
  explicit RuntimeDir(const char* variable = "TQ500_RUNTIME_DIR");
  ~RuntimeDir();
  RuntimeDir(const RuntimeDir&) = delete;
  RuntimeDir& operator=(const RuntimeDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  ScopedEnv env_;
};

// A fixture that gives each test its own runtime directory.
class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_.emplace(); }
  void TearDown() override { dir_.reset(); }
  const std::filesystem::path& runtimeDir() const { return dir_->path(); }

 private:
  std::optional<RuntimeDir> dir_;
};

}  // namespace testsupport
