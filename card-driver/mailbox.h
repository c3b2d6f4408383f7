// The card mailbox: commands, the wait for their answers, receive-buffer fetches, the card
// interrupt switch and the reset of the board's answer and receive state.
#pragma once
#include "card-driver/device_extension.h"

void SendCardCommand(PWDM2_DEVICE_EXTENSION ext, UCHAR w, UCHAR command);
// Command 0 sends nothing and only waits. STATUS_TIMEOUT is a success status: callers treat only
// error statuses as a failed wait and otherwise judge their own status slot.
NTSTATUS SendCommandAndWait(PWDM2_DEVICE_EXTENSION ext, UCHAR w, UCHAR command, USHORT milliseconds);
// Result byte: 0 a buffer was taken, 21 the card has none, 23 no usable answer.
UCHAR FetchReceiveBuffer(PWDM2_DEVICE_EXTENSION ext, UCHAR w);
void SetCardInterrupt(PWDM2_DEVICE_EXTENSION ext, BOOLEAN on);
BOOLEAN SetCardInterruptChecked(PWDM2_DEVICE_EXTENSION ext, BOOLEAN on);
void ResetBoardState(PWDM2_DEVICE_EXTENSION ext);
