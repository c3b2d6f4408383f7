// Handle open and close, and the teardown when the last handle of a card closes.
#include "card-driver/file_handles.h"

#include "card-driver/driver.h"
#include "card-driver/mailbox.h"
#include "card-driver/named_events.h"

void NoteBoardQueried(PWDM2_DEVICE_EXTENSION ext, WDFREQUEST request) {
  ext->infoQueried = 1;
  if (TQ500_FILE_CONTEXT* file = GetFileContext(WdfRequestGetFileObject(request))) file->infoQueried = 1;
}

void EvtDeviceFileCreate(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT) {
  PWDM2_DEVICE_EXTENSION ext = GetDeviceExtension(device);
  if (ext->notReady) {
    WdfRequestComplete(request, STATUS_DEVICE_NOT_CONNECTED);
    return;
  }
  InterlockedIncrement(&ext->openCount);
  WdfRequestComplete(request, STATUS_SUCCESS);
}

void TearDownBoard(PWDM2_DEVICE_EXTENSION ext) {
  // Runs outside the queue: without the board lock a new holder's activation could slip in
  // between clearing boardActivated and the reset below, and get its card reset or its
  // interrupt switched off.
  FastMutexGuard hold(&ext->boardLock);
  const bool prepared = !ext->notReady;
  if (prepared) SetCardInterruptChecked(ext, FALSE);

  TakenNamedEvent taken[3];
  KIRQL irql;
  KeAcquireSpinLock(&ext->handleLock, &irql);
  taken[0] = NamedEventTake(&ext->boardEvent);
  taken[1] = NamedEventTake(&ext->debugEvent);
  taken[2] = NamedEventTake(&ext->userIntEvent);
  ext->infoQueried = 0;
  ext->userIsrInstalled = 0;
  ext->boardActivated = 0;
  KeReleaseSpinLock(&ext->handleLock, irql);
  for (auto& t : taken) NamedEventRelease(t);

  // Nobody is left to tell when the reset does not stand; the card keeps running as it was.
  if (ext->autoResetFirmware == 1 && prepared) (void)SendCardCommand(ext, kMailboxWindow, CARD_CMD_FIRMWARE_RESET);
}

void EvtFileClose(WDFFILEOBJECT fileObject) {
  PWDM2_DEVICE_EXTENSION ext = GetDeviceExtension(WdfFileObjectGetDevice(fileObject));
  LONG remaining = InterlockedDecrement(&ext->openCount);
  if (remaining < 0) {
    InterlockedIncrement(&ext->openCount);
    return;
  }
  if (remaining > 0) return;

  // Last handle. A handle that only looked at the board (discovery, activity query) leaves it
  // alone; but a board still held by a process means the holder's handle is gone, so it is
  // always torn down. The flag is the closing handle's own, not one shared by all handles.
  TQ500_FILE_CONTEXT* file = GetFileContext(fileObject);
  const bool queriedHere = file && file->infoQueried;
  if (queriedHere && !ext->boardActivated) {
    ext->infoQueried = 0;
    return;
  }
  TearDownBoard(ext);
}
