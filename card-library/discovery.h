// Finding the cards through the driver's device interface.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/device_interface.h"
#include "platform/guid.h"

namespace tq500lib {

// The card interface's GUID in the platform's form.
platform::Guid CardInterfaceGuid();

// 0 when at least one card device was found, else 1.
uint16_t DriverInit();

// Runs discovery while the library is not initialised; true once it is.
bool EnsureDiscovered();

// A new handle of the device enumerated under that index, or null.
std::unique_ptr<platform::DeviceHandle> OpenBoardDevice(uint8_t index);

// Asks one device for its description and enters a board of a known kind in the table.
void QueryBoardInfo(platform::DeviceHandle* handle, uint8_t index);

}  // namespace tq500lib
