/*
 * Reads another process's /proc files by pid, afresh on each call, answering -1, 0 or false when
 * what it needs cannot be read.
 */
#include "platform/tests/support/process_status.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testsupport {

namespace fs = std::filesystem;

long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matching the name with its colon keeps a longer field that begins with it from matching;
    // "VmRSS:    1234 kB" yields 1234.
    if (line.compare(0, field.size() + 1, field + ":") != 0) continue;
    std::istringstream value(line.substr(field.size() + 1));
    long kib = -1;
    value >> kib;
    return kib;
  }
  return -1;
}

int descriptorsTo(pid_t pid, const std::string& target) {
  std::error_code ec;
  int count = 0;
  // A directory that cannot be opened counts 0, not -1.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    if (fs::read_symlink(entry.path(), linkError) == target) ++count;
  }
  return count;
}

int openDescriptors(pid_t pid) {
  std::error_code ec;
  fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec);
  if (ec) return -1;
  int count = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) ++count;
  return count;
}

bool allThreadsStopped(pid_t pid) {
  std::error_code ec;
  int threads = 0;
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream stat(task.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t afterName = text.rfind(") ");
    // A stat line reads "pid (name) state ...", and the name may itself hold ") ", so the last ")
    // " marks the state letter; any thread not in state T makes the answer false.
    if (afterName == std::string::npos || text.compare(afterName + 2, 1, "T") != 0) return false;
    ++threads;
  }
  return !ec && threads > 0;
}

}  // namespace testsupport
