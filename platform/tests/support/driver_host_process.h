// The driver host tq500drv started as a child process in the current runtime directory, and the
// device interface its cards are published under.
#pragma once
#include <chrono>
#include <string>
#include <vector>

#include "platform/device_interface.h"
#include "platform/tests/support/spawned_process.h"

namespace testsupport {

platform::Guid cardInterfaceGuid();

class DriverHostProcess : public SpawnedProcess {
 public:
  // `program` is the path of tq500drv.
  DriverHostProcess(const std::string& program, const std::vector<std::string>& args, SpawnOutput output = {});

  // Waits until at least `count` card devices are published; false when the host ended first or
  // they did not come in time (seconds, not a speed limit).
  bool waitForDevices(size_t count, std::chrono::seconds limit = std::chrono::seconds(15));
  std::vector<platform::DeviceInterfaceEntry> devices() const;
};

}  // namespace testsupport
