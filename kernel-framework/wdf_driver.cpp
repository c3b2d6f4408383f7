/*
 * Creates the framework driver on the host's driver object. On unload it calls the unload callback
 * while the driver still exists, then destroys the driver.
 */
#include "kernel-framework/wdf_driver.h"

void WDF_DRIVER_CONFIG_INIT(WDF_DRIVER_CONFIG* config, PFN_WDF_DRIVER_DEVICE_ADD deviceAdd) {
  *config = {};
  config->EvtDriverDeviceAdd = deviceAdd;
}

NTSTATUS WdfDriverCreate(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath,
                         const WDF_OBJECT_ATTRIBUTES* attributes, const WDF_DRIVER_CONFIG* config,
                         WDFDRIVER* driver) {
  // A driver object that already holds a driver is refused.
  if (!driverObject || !config || driverObject->driver) return STATUS_INVALID_PARAMETER;
  // A null registry path is stored as an empty string.
  driverObject->registryPath = registryPath ? registryPath : "";
  driverObject->driver = std::make_unique<kmdf::Driver>(*config, attributes);
  if (driver) *driver = driverObject->driver.get();
  return STATUS_SUCCESS;
}

namespace kmdf {

void DriverObject::unload() {
  // This returns at once if no driver exists, so the destructor's call after an explicit unload
  // does nothing.
  if (!driver) return;
  if (driver->config().EvtDriverUnload) driver->config().EvtDriverUnload(driver.get());
  driver.reset();
}

}  // namespace kmdf
