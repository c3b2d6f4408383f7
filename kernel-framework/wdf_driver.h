// The driver object: made by the host, handed to DriverEntry, which creates the framework driver
// with its device-add callback.
#pragma once
#include <memory>
#include <string>

#include "kernel-framework/wdf_object.h"

using PCUNICODE_STRING = const char*;
using PFN_WDF_DRIVER_DEVICE_ADD = NTSTATUS (*)(WDFDRIVER driver, PWDFDEVICE_INIT deviceInit);
using PFN_WDF_DRIVER_UNLOAD = void (*)(WDFDRIVER driver);

struct WDF_DRIVER_CONFIG {
  PFN_WDF_DRIVER_DEVICE_ADD EvtDriverDeviceAdd = nullptr;
  PFN_WDF_DRIVER_UNLOAD EvtDriverUnload = nullptr;
};
void WDF_DRIVER_CONFIG_INIT(WDF_DRIVER_CONFIG* config, PFN_WDF_DRIVER_DEVICE_ADD deviceAdd);

namespace kmdf {

class Driver : public Object {
 public:
  Driver(const WDF_DRIVER_CONFIG& config, const WDF_OBJECT_ATTRIBUTES* attributes)
      : Object(attributes), config_(config) {}
  ~Driver() override { runCleanup(); }
  const WDF_DRIVER_CONFIG& config() const { return config_; }

 private:
  WDF_DRIVER_CONFIG config_;
};

struct DriverObject {
  std::string registryPath;
  std::unique_ptr<Driver> driver;  // set by WdfDriverCreate
  DriverObject() = default;
  ~DriverObject() { unload(); }
  DriverObject(const DriverObject&) = delete;
  DriverObject& operator=(const DriverObject&) = delete;
  // Runs the unload callback and deletes the framework driver (its cleanup callback runs).
  void unload();
};

}  // namespace kmdf

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath,
                         const WDF_OBJECT_ATTRIBUTES* attributes, const WDF_DRIVER_CONFIG* config,
                         WDFDRIVER* driver);
