#include "card-library/tests/test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/tests/support/eventually.h"

namespace tq500test {
namespace fs = std::filesystem;

void RuntimeDirTest::SetUp() {
  testsupport::RuntimeDirTest::SetUp();
  unsetenv("TQ500_DEBUG_OUTPUT");
}

namespace {

constexpr unsigned long kTaskExiting = 0x4;  // PF_EXITING in a task's flags

// Whether the listed task is ending: a thread that was just joined stays listed in /proc for a
// moment. Its flags (the ninth field of stat) say so from before the join returns.
bool Exiting(const fs::path& task) {
  std::ifstream stat(task / "stat");
  std::string text;
  if (!std::getline(stat, text)) return false;  // gone meanwhile
  std::istringstream fields(text.substr(text.rfind(')') + 2));  // from the state, field 3
  std::string field;
  for (int i = 3; i < 9; ++i) fields >> field;
  unsigned long flags = 0;
  return fields >> flags && (flags & kTaskExiting) != 0;
}

// The board event threads of the process; -1 while one of them is still ending.
int BoardThreads() {
  int threads = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/task", ec); it != fs::directory_iterator(); ++it) {
    std::ifstream comm(it->path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || !name.starts_with("tq500-board-")) continue;
    if (Exiting(it->path())) return -1;
    threads++;
  }
  return threads;
}

}  // namespace

ProcessResources CurrentResources() {
  ProcessResources r;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/self/fd", ec); it != fs::directory_iterator(); ++it) r.fds++;
  // Counted once every ended thread has left the list.
  testsupport::eventually([&r] { return (r.threads = BoardThreads()) >= 0; });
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
