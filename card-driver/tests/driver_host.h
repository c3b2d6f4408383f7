// Test support: a tq500drv child process with its own runtime directory, and a client of one of
// its card devices.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_interface.h"
#include "platform/tests/support/driver_host_process.h"
#include "platform/tests/support/runtime_dir.h"

namespace drvtest {

using testsupport::RuntimeDir;

// tq500drv started with the given arguments; stopped (and waited for) at the end.
class DriverHost {
 public:
  DriverHost(const std::vector<std::string>& args, size_t expectedDevices);
  ~DriverHost();
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  const std::vector<platform::DeviceInterfaceEntry>& devices() const { return devices_; }
  pid_t pid() const { return process_.pid(); }

 private:
  testsupport::DriverHostProcess process_;
  std::vector<platform::DeviceInterfaceEntry> devices_;
};

struct Reply {
  bool ok = false;
  NTSTATUS status = 0;
  std::vector<uint8_t> bytes;
};

// One handle of a card device.
class CardClient {
 public:
  explicit CardClient(const std::string& path);
  Reply call(uint32_t code, const std::vector<uint8_t>& in, uint32_t outCapacity);
  // The first reply byte of a request that must succeed at request level.
  uint8_t result(uint32_t code, const std::vector<uint8_t>& in = {}, uint32_t outCapacity = 1);
  platform::DeviceHandle& handle() { return *handle_; }

 private:
  std::unique_ptr<platform::DeviceHandle> handle_;
};

}  // namespace drvtest
