/*
 * Starts tq500drv with its log in the run's own runtime directory, waits for its devices, finds
 * its process id, and stops it with SIGTERM when dropped.
 */
#include "driver_run.h"

#include <signal.h>

#include <chrono>

#include "process_figures.h"

namespace bench {

// The log path reads dir.path(), so dir must stay declared before host in DriverRun, members being
// built in declaration order.
DriverRun::DriverRun(const std::filesystem::path& bin, const std::vector<std::string>& args, size_t cards)
    : host((bin / "tq500drv").string(), args, testsupport::SpawnOutput{(dir.path() / "tq500drv.log").string()}) {
  up = host.waitForDevices(cards, std::chrono::seconds(15));
  pid = childByName("tq500drv");
  // Up only when the devices came within 15 s and a child process named tq500drv was found.
  up = up && pid > 0;
}

DriverRun::~DriverRun() { host.stop(SIGTERM); }

std::filesystem::path programDir() { return std::filesystem::canonical("/proc/self/exe").parent_path(); }

}  // namespace bench
