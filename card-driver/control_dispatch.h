// The actions of the control codes. EvtIoDeviceControl makes the request-level checks (device
// ready, output of at least one byte, the code's minimum output and input sizes, the frame size of
// IOCTL_TQ500_SEND_MSG, a served code) and then calls DispatchControlRequest, which runs the code's
// action and says how to complete the request. It does not complete the request itself.
//
// dispatch.cpp holds the table of codes and their handlers.
#pragma once
#include "card-driver/device_extension.h"

struct ControlResult {
  NTSTATUS status;          // STATUS_SUCCESS, or a request-level refusal such as TQ500_DPRAM_LIMIT_STATUS
  ULONG_PTR information;    // reply bytes written to `output`
};

// `input` holds `inputLength` bytes (null when 0); `output` holds `outputLength` bytes, at least
// the code's minimum, zero-filled. `code` is one of the 63 codes of the contract.
ControlResult DispatchControlRequest(PWDM2_DEVICE_EXTENSION ext, WDFREQUEST request, ULONG code,
                                     const UCHAR* input, size_t inputLength, UCHAR* output, size_t outputLength);
