/*
 * Runs the driver host program as a SpawnedProcess and watches for the card devices it publishes.
 * It does this by listing device interfaces under the card interface GUID. waitForDevices polls
 * that list until enough entries appear, the host exits, or the time limit passes.
 */
#include "platform/tests/support/driver_host_process.h"

#include "tq500_ioctl.h"
#include "platform/guid.h"
#include "platform/tests/support/eventually.h"

namespace testsupport {

platform::Guid cardInterfaceGuid() {
  return platform::guidFrom(tq500::GUID_DEVINTERFACE_TQ500);
}

namespace {

// The argument vector starts with the program path itself.
std::vector<std::string> commandLine(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{program};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

}  // namespace

DriverHostProcess::DriverHostProcess(const std::string& program, const std::vector<std::string>& args,
                                     SpawnOutput output)
    : SpawnedProcess(commandLine(program, args), std::move(output)) {}

bool DriverHostProcess::waitForDevices(size_t count, std::chrono::seconds limit) {
  const auto published = [&] { return devices().size() >= count; };
  // Polls every 5 ms. The final check of `published` makes a host that exits before publishing
  // return false.
  return eventually([&] { return published() || exited(); }, limit, std::chrono::milliseconds(5)) && published();
}

std::vector<platform::DeviceInterfaceEntry> DriverHostProcess::devices() const {
  return platform::listDeviceInterfaces(cardInterfaceGuid());
}

}  // namespace testsupport
