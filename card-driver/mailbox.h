// The card mailbox: commands, the wait for their answers, receive-buffer fetches, the card
// interrupt switch and the reset of the board's answer and receive state.
#pragma once
#include "card-driver/device_extension.h"

// FALSE when the command never stood in the RAM (a strided bridge that kept dropping the write):
// the card did not get it.
BOOLEAN SendCardCommand(PWDM2_DEVICE_EXTENSION ext, UCHAR w, UCHAR command);
// Command 0 sends nothing and only waits. STATUS_TIMEOUT is a success status: callers treat only
// error statuses as a failed wait and otherwise judge their own status slot. A command that never
// stood gives STATUS_UNSUCCESSFUL at once.
NTSTATUS SendCommandAndWait(PWDM2_DEVICE_EXTENSION ext, UCHAR w, UCHAR command, USHORT milliseconds);
// Result byte: TQ500_RESULT_SUCCESS a buffer was taken, TQ500_RESULT_NO_FRAME the card has none,
// TQ500_RESULT_NO_ANSWER no usable answer (or the request never stood).
UCHAR FetchReceiveBuffer(PWDM2_DEVICE_EXTENSION ext, UCHAR w);
void SetCardInterrupt(PWDM2_DEVICE_EXTENSION ext, BOOLEAN on);
BOOLEAN SetCardInterruptChecked(PWDM2_DEVICE_EXTENSION ext, BOOLEAN on);
void ResetBoardState(PWDM2_DEVICE_EXTENSION ext);
