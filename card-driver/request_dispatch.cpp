// The request-level checks common to every control code; the code's action follows in
// DispatchControlRequest.
#include "card-driver/control_dispatch.h"
#include "card-driver/driver.h"
#include "tq500_ioctl.h"

void EvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t, size_t, ULONG ioControlCode) {
  PWDM2_DEVICE_EXTENSION ext = GetDeviceExtension(WdfIoQueueGetDevice(queue));
  // A device marked not ready fails every request before its code or buffers are looked at.
  if (ext->notReady) {
    WdfRequestCompleteWithInformation(request, STATUS_DEVICE_NOT_CONNECTED, 0);
    return;
  }

  const tq500::ControlCodeInfo* info = tq500::findControlCode(ioControlCode);
  PVOID output = nullptr;
  size_t outputLength = 0;
  // Every request must bring at least a 1-byte output buffer. Because buffers are retrieved before
  // the unknown-code test, an unknown code without one fails with the retrieval status, not with
  // INVALID_DEVICE_REQUEST.
  NTSTATUS status = WdfRequestRetrieveOutputBuffer(request, 1, &output, &outputLength);
  if (NT_SUCCESS(status) && info && info->minOutput > 1)
    status = WdfRequestRetrieveOutputBuffer(request, info->minOutput, &output, &outputLength);
  PVOID input = nullptr;
  size_t inputLength = 0;
  if (NT_SUCCESS(status) && info && info->minInput > 0)
    status = WdfRequestRetrieveInputBuffer(request, info->minInput, &input, &inputLength);
  if (!NT_SUCCESS(status)) {
    WdfRequestCompleteWithInformation(request, status, 0);
    return;
  }
  if (!info) {
    WdfRequestCompleteWithInformation(request, STATUS_INVALID_DEVICE_REQUEST, 0);
    return;
  }
  // The send-message code also has an upper bound on input length, which the table's minimum alone
  // cannot express.
  if (ioControlCode == tq500::IOCTL_TQ500_SEND_MSG &&
      (inputLength < tq500::kSendMsgMinInput || inputLength > tq500::kSendMsgMaxInput)) {
    WdfRequestCompleteWithInformation(request, STATUS_INVALID_BUFFER_SIZE, 0);
    return;
  }
  // Codes that read no input still see what the caller sent.
  if (info->minInput == 0 && !NT_SUCCESS(WdfRequestRetrieveInputBuffer(request, 0, &input, &inputLength))) {
    // A failed optional retrieval is not an error; the handler just sees no input.
    input = nullptr;
    inputLength = 0;
  }

  ControlResult result = DispatchControlRequest(ext, request, ioControlCode, static_cast<const UCHAR*>(input),
                                                inputLength, static_cast<UCHAR*>(output), outputLength);
  // The reported length is zeroed on failure and whenever it exceeds the output buffer, so the
  // count returned never goes past what the caller supplied.
  if (!NT_SUCCESS(result.status) || result.information > outputLength) result.information = 0;
  WdfRequestCompleteWithInformation(request, result.status, result.information);
}
