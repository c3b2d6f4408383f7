// What every card-library test needs: its own runtime directory, and a look at what a process holds.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tq500test {

// Gives each test a fresh runtime directory (TQ500_RUNTIME_DIR), removed afterwards.
class RuntimeDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path runtimeDir_;
};

// What the calling process holds open: file descriptors, board event threads and mappings of files
// in the runtime directory.
struct ProcessResources {
  int fds = 0;
  int threads = 0;
  int runtimeMappings = 0;
  bool operator==(const ProcessResources&) const = default;
};
ProcessResources CurrentResources();
std::string Describe(const ProcessResources& r);

}  // namespace tq500test
