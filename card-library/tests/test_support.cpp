#include "card-library/tests/test_support.h"

#include <cstdlib>
#include <fstream>

namespace tq500test {
namespace fs = std::filesystem;

void RuntimeDirTest::SetUp() {
  testsupport::RuntimeDirTest::SetUp();
  unsetenv("TQ500_DEBUG_OUTPUT");
}

ProcessResources CurrentResources() {
  ProcessResources r;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); it != fs::directory_iterator(); ++it) r.fds++;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); it != fs::directory_iterator(); ++it) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name.starts_with("tq500-board-")) r.threads++;
  }
  const char* dir = std::getenv("TQ500_RUNTIME_DIR");
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (dir && std::getline(maps, line))
    if (line.find(dir) != std::string::npos) r.runtimeMappings++;
  return r;
}

std::string Describe(const ProcessResources& r) {
  return "fds " + std::to_string(r.fds) + ", threads " + std::to_string(r.threads) + ", mappings " +
         std::to_string(r.runtimeMappings);
}

}  // namespace tq500test
