// What every card-library test needs: its own runtime directory, and a look at what a process holds.
#pragma once
#include <string>

#include "platform/tests/support/runtime_dir.h"

namespace tq500test {

// Gives each test a fresh runtime directory (TQ500_RUNTIME_DIR), removed afterwards, and no debug
// output.
class RuntimeDirTest : public testsupport::RuntimeDirTest {
 protected:
  void SetUp() override;
};

// What the calling process holds open: file descriptors, board event threads and mappings of files
// in the runtime directory. A thread that was joined but is still listed is waited for.
struct ProcessResources {
  int fds = 0;
  int threads = 0;
  int runtimeMappings = 0;
  bool operator==(const ProcessResources&) const = default;
};
ProcessResources CurrentResources();
std::string Describe(const ProcessResources& r);

}  // namespace tq500test
