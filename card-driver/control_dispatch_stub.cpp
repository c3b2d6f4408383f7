// Stand-in until the control requests are implemented: every code is refused as not served.
#include "card-driver/control_dispatch.h"

ControlResult DispatchControlRequest(PWDM2_DEVICE_EXTENSION, WDFREQUEST, ULONG, const UCHAR*, size_t, UCHAR*,
                                     size_t) {
  return {STATUS_INVALID_DEVICE_REQUEST, 0};
}
