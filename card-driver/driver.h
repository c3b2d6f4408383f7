// The driver's entry point and the framework callbacks it registers.
#pragma once
#include "card-driver/device_extension.h"

// DriverEntry registers EvtDriverDeviceAdd. Device add registers the hardware and query-remove
// callbacks, CreateCardDevice builds the context, interrupt and interface, and CreateDefaultQueue
// builds the queue.
NTSTATUS DriverEntry(PDRIVER_OBJECT driverObject, PCUNICODE_STRING registryPath);
NTSTATUS EvtDriverDeviceAdd(WDFDRIVER driver, PWDFDEVICE_INIT deviceInit);
NTSTATUS CreateCardDevice(PWDFDEVICE_INIT deviceInit);
NTSTATUS CreateDefaultQueue(WDFDEVICE device);

NTSTATUS EvtDevicePrepareHardware(WDFDEVICE device, WDFCMRESLIST resourcesRaw, WDFCMRESLIST resourcesTranslated);
NTSTATUS EvtDeviceReleaseHardware(WDFDEVICE device, WDFCMRESLIST resourcesTranslated);
NTSTATUS EvtDeviceQueryRemove(WDFDEVICE device);
void EvtDeviceContextCleanup(WDFOBJECT device);

void EvtDeviceFileCreate(WDFDEVICE device, WDFREQUEST request, WDFFILEOBJECT fileObject);
void EvtFileClose(WDFFILEOBJECT fileObject);

void EvtIoDeviceControl(WDFQUEUE queue, WDFREQUEST request, size_t outputBufferLength, size_t inputBufferLength,
                        ULONG ioControlCode);
// Completes every read and write at once with success and zero bytes.
void EvtIoReadWrite(WDFQUEUE queue, WDFREQUEST request, size_t length);
void EvtIoStop(WDFQUEUE queue, WDFREQUEST request, ULONG actionFlags);

// These are registered by CreateCardDevice with no framework spin lock and no automatic
// serialisation, so the framework does not serialise them with the queue callbacks.
BOOLEAN EvtInterruptIsr(WDFINTERRUPT interrupt, ULONG messageId);
void EvtInterruptDpc(WDFINTERRUPT interrupt, WDFOBJECT associatedObject);
