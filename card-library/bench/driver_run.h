// A driver host tq500drv of the benchmark's own, from the directory of the benchmark program, in a
// fresh runtime directory; stopped when dropped.
#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/tests/support/driver_host_process.h"
#include "platform/tests/support/runtime_dir.h"

namespace bench {

// The simulated cards run inside the driver host; their own threads (named "card ...") stand for
// the cards' hardware, which costs the PC nothing, and are counted apart from the driver host's.
constexpr const char* kCardThreads = "card ";

struct DriverRun {
  testsupport::RuntimeDir dir;
  testsupport::DriverHostProcess host;
  pid_t pid = -1;
  bool up = false;

  DriverRun(const std::filesystem::path& bin, const std::vector<std::string>& args, size_t cards);
  ~DriverRun();
  DriverRun(const DriverRun&) = delete;
  DriverRun& operator=(const DriverRun&) = delete;
};

// The directory of the running benchmark program, where tq500drv is built too.
std::filesystem::path programDir();

}  // namespace bench
