// Driver start, device creation and the default queue.
#include "card-driver/driver.h"
#include "card-driver/event_queues.h"
#include "card-driver/file_handles.h"
#include "card-driver/mailbox.h"
#include "card-driver/named_events.h"
#include "tq500_ioctl.h"
#include "platform/guid.h"

namespace {

// Empty, since the driver keeps no state of its own outside the per-card contexts.
void EvtDriverUnload(WDFDRIVER) {}
void EvtDriverContextCleanup(WDFOBJECT) {}

GUID interfaceGuid() {
  return platform::guidFrom(tq500::GUID_DEVINTERFACE_TQ500);
}

}  // namespace

NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath) {
  WDF_DRIVER_CONFIG config;
  WDF_DRIVER_CONFIG_INIT(&config, EvtDriverDeviceAdd);
  config.EvtDriverUnload = EvtDriverUnload;
  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT(&attributes);
  attributes.EvtCleanupCallback = EvtDriverContextCleanup;
  return WdfDriverCreate(driverObject, registryPath, &attributes, &config, nullptr);
}

// The callbacks and I/O type must go into deviceInit first, because WdfDeviceCreate in
// CreateCardDevice consumes it. Buffered I/O gives the handlers a system copy of each buffer.
NTSTATUS EvtDriverDeviceAdd(WDFDRIVER, PWDFDEVICE_INIT deviceInit) {
  WDF_PNPPOWER_EVENT_CALLBACKS pnp;
  WDF_PNPPOWER_EVENT_CALLBACKS_INIT(&pnp);
  pnp.EvtDevicePrepareHardware = EvtDevicePrepareHardware;
  pnp.EvtDeviceReleaseHardware = EvtDeviceReleaseHardware;
  pnp.EvtDeviceQueryRemove = EvtDeviceQueryRemove;
  WdfDeviceInitSetPnpPowerEventCallbacks(deviceInit, &pnp);
  WdfDeviceInitSetIoType(deviceInit, WdfDeviceIoBuffered);
  return CreateCardDevice(deviceInit);
}

NTSTATUS CreateCardDevice(PWDFDEVICE_INIT deviceInit) {
  WDF_FILEOBJECT_CONFIG fileConfig;
  // Gives each handle a TQ500_FILE_CONTEXT, whose own infoQueried flag drives the last-close
  // decision in EvtFileClose.
  WDF_FILEOBJECT_CONFIG_INIT(&fileConfig, EvtDeviceFileCreate, EvtFileClose, nullptr);
  fileConfig.AutoForwardCleanupClose = WdfUseDefault;
  fileConfig.FileObjectClass = WdfFileObjectWdfCannotUseFsContexts;
  WDF_OBJECT_ATTRIBUTES fileAttributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&fileAttributes, TQ500_FILE_CONTEXT);
  WdfDeviceInitSetFileObjectConfig(deviceInit, &fileConfig, &fileAttributes);

  WDF_OBJECT_ATTRIBUTES attributes;
  WDF_OBJECT_ATTRIBUTES_INIT_CONTEXT_TYPE(&attributes, WDM2_DEVICE_EXTENSION);
  attributes.EvtCleanupCallback = EvtDeviceContextCleanup;
  WDFDEVICE device = nullptr;
  NTSTATUS status = WdfDeviceCreate(&deviceInit, &attributes, &device);
  if (!NT_SUCCESS(status)) return status;

  PWDM2_DEVICE_EXTENSION ext = GetDeviceExtension(device);
  ext->device = device;
  ext->openCount = 0;
  // Opens are refused with STATUS_DEVICE_NOT_CONNECTED for as long as notReady stays 1.
  ext->notReady = 1;
  ext->boardActivated = 0;
  ext->infoQueried = 0;
  ext->portCount = 0;
  ext->userIsrInstalled = 0;

  ResetBoardState(ext);

  // The locks, the fast mutex and the response event are set up before the interrupt object and
  // the queue exist. The response event is a notification event, so once set it stays signalled
  // until it is reset.
  NamedEventRefInit(&ext->boardEvent);
  NamedEventRefInit(&ext->debugEvent);
  NamedEventRefInit(&ext->userIntEvent);
  KeInitializeSpinLock(&ext->handleLock);
  ExInitializeFastMutex(&ext->boardLock);
  KeInitializeSpinLock(&ext->replyLock);
  KeInitializeSpinLock(&ext->debugTextQueue.lock);
  KeInitializeEvent(&ext->responseEvent, NotificationEvent, FALSE);

  // Uses 256 slots, a power of two as RingInit requires. On failure this returns at once; the
  // RingFree in EvtDeviceContextCleanup accepts a ring that never got a buffer.
  status = RingInit(&ext->userIntQueue, kUserIntQueueSize);
  if (!NT_SUCCESS(status)) return status;

  WDF_INTERRUPT_CONFIG interruptConfig;
  WDF_INTERRUPT_CONFIG_INIT(&interruptConfig, EvtInterruptIsr, EvtInterruptDpc);
  // The ISR and DPC run unserialised with the queue, so the fields they share with requests rely
  // on their atomics and their own spin locks.
  interruptConfig.SpinLock = nullptr;
  interruptConfig.AutomaticSerialization = FALSE;
  interruptConfig.ShareVector = WdfUseDefault;
  status = WdfInterruptCreate(device, &interruptConfig, WDF_NO_OBJECT_ATTRIBUTES, &ext->interrupt);
  // Frees the ring here. The later RingFree from the cleanup callback then finds a null buffer and
  // frees nothing, so the buffer is not freed twice.
  if (!NT_SUCCESS(status)) {
    RingFree(&ext->userIntQueue);
    return status;
  }

  const GUID guid = interfaceGuid();
  status = WdfDeviceCreateDeviceInterface(device, &guid, nullptr);
  if (!NT_SUCCESS(status)) return status;
  return CreateDefaultQueue(device);
}

NTSTATUS CreateDefaultQueue(WDFDEVICE device) {
  WDF_IO_QUEUE_CONFIG config;
  // With sequential dispatch the queue hands the driver one request at a time, so control handlers
  // never run alongside one another.
  WDF_IO_QUEUE_CONFIG_INIT_DEFAULT_QUEUE(&config, WdfIoQueueDispatchSequential);
  config.PowerManaged = WdfUseDefault;
  config.EvtIoRead = EvtIoReadWrite;
  config.EvtIoWrite = EvtIoReadWrite;
  config.EvtIoDeviceControl = EvtIoDeviceControl;
  config.EvtIoStop = EvtIoStop;
  WDFQUEUE queue = nullptr;
  NTSTATUS status = WdfIoQueueCreate(device, &config, WDF_NO_OBJECT_ATTRIBUTES, &queue);
  if (NT_SUCCESS(status)) GetDeviceExtension(device)->queue = queue;
  return status;
}

void EvtIoReadWrite(WDFQUEUE, WDFREQUEST request, size_t) { WdfRequestCompleteWithInformation(request, STATUS_SUCCESS, 0); }

void EvtIoStop(WDFQUEUE, WDFREQUEST, ULONG) {}

void EvtDeviceContextCleanup(WDFOBJECT device) {
  PWDM2_DEVICE_EXTENSION ext = GetDeviceExtension(device);
  // RingFree accepts a ring that is already freed or was never allocated.
  if (ext) RingFree(&ext->userIntQueue);
}
