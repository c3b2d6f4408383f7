// One card driven in-process: the driver object, a fake card and the framework device over it.
#pragma once
#include <chrono>
#include <functional>
#include <thread>

#include "card-driver/driver.h"
#include "card-driver/tests/fake_card.h"
#include "tq500_ioctl.h"
#include "kernel-framework/pnp_device.h"
#include "platform/guid.h"
#include "platform/tests/support/eventually.h"

namespace harness {

inline GUID tq500Guid() {
  return platform::guidFrom(tq500::GUID_DEVINTERFACE_TQ500);
}

using testsupport::eventually;

struct Driver {
  explicit Driver(fake::Card& card) : pnp(object, card, 0, tq500Guid()) {
    DriverEntry(&object, "test");
    addStatus = pnp.add();
  }
  NTSTATUS start() { return pnp.start(false); }
  PWDM2_DEVICE_EXTENSION ext() { return GetDeviceExtension(pnp.device()); }
  // A handle as a client's open would make it; 0 when the open was refused.
  uint64_t openHandle() {
    uint64_t h = 0;
    return pnp.open(&h) == STATUS_SUCCESS ? h : 0;
  }

  kmdf::DriverObject object;
  kmdf::PnpDevice pnp;
  NTSTATUS addStatus;
};

}  // namespace harness
