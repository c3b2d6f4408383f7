// Per-handle state of the driver. A board query marks the handle it came on, so that the
// discovery handle's close, not another handle's, skips the last-close teardown.
#pragma once
#include <atomic>

#include "card-driver/device_extension.h"

struct TQ500_FILE_CONTEXT {
  std::atomic<UCHAR> infoQueried{0};
};

WDF_DECLARE_CONTEXT_TYPE_WITH_NAME(TQ500_FILE_CONTEXT, GetFileContext)

// Called by IOCTL_TQ500_GET_BOARD_INFO and IOCTL_TQ500_BOARD_IS_ACTIVE: sets `infoQueried` of the
// device and of the request's handle.
void NoteBoardQueried(PWDM2_DEVICE_EXTENSION ext, WDFREQUEST request);

// The last-close teardown: interrupt off, named events closed, flags cleared, and the firmware
// reset when it is enabled.
void TearDownBoard(PWDM2_DEVICE_EXTENSION ext);
