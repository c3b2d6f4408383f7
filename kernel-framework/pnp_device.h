// What the Plug and Play and I/O managers do for one device: add it through the driver's
// device-add callback, start it (resources, prepare hardware, connect the interrupt), publish its
// device interfaces as endpoints and carry their opens, requests and closes to the device, and
// stop it again. Also offers the same handle operations in-process, for tests.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "kernel-framework/wdf_device.h"
#include "kernel-framework/wdf_driver.h"

namespace platform {
class DeviceServer;
class PendingRequest;
}

namespace kmdf {

class PnpDevice {
 public:
  // The hardware must outlive this object.
  PnpDevice(DriverObject& driver, sim::PciDevice& hardware, unsigned instance, const GUID& setupClass);
  ~PnpDevice();  // stop(), then the device is deleted
  PnpDevice(const PnpDevice&) = delete;
  PnpDevice& operator=(const PnpDevice&) = delete;

  NTSTATUS add();
  // Prepares the hardware and connects the interrupt; returns the prepare status. The device's
  // interfaces are published either way when `publish` is set: a device whose preparation failed
  // stays present and refuses what its driver refuses.
  NTSTATUS start(bool publish = true);
  // Unpublishes the endpoints (closing their handles), disconnects the interrupt, releases the
  // hardware. Safe to call twice.
  void stop();
  // Releases the hardware only, leaving handles and endpoints as they are.
  void releaseHardware();
  NTSTATUS queryRemove();

  WDFDEVICE device() const;
  bool prepared() const { return prepared_; }
  std::vector<std::string> endpoints() const;

  // In-process handles.
  struct Reply {
    NTSTATUS status = STATUS_PENDING;
    std::vector<uint8_t> output;
  };
  NTSTATUS open(uint64_t* handle);
  Reply control(uint64_t handle, uint32_t code, std::span<const uint8_t> input, uint32_t outputCapacity);
  void close(uint64_t handle);
  // The file object of an open handle (in-process or endpoint), null when none.
  FileObject* fileOf(uint64_t handle);

 private:
  NTSTATUS openFile(uint64_t id);
  void submit(uint64_t id, std::unique_ptr<platform::PendingRequest> pending);
  void cleanupFile(uint64_t id);
  void closeFile(uint64_t id);

  DriverObject& driver_;
  sim::PciDevice& hardware_;
  unsigned instance_;
  GUID setupClass_;
  std::unique_ptr<DeviceInit> init_;
  ResourceList raw_;
  ResourceList translated_;
  bool prepared_ = false;
  bool interruptConnected_ = false;
  std::vector<std::unique_ptr<platform::DeviceServer>> servers_;
  std::mutex handlesMutex_;
  std::map<uint64_t, FileObject*> handles_;
  uint64_t nextLocalHandle_ = 1ull << 62;
};

}  // namespace kmdf
