// Preparation and release of a card's hardware, and the removal query.
#include <cstring>

#include "card-driver/dpram_accessors.h"
#include "card-driver/driver.h"
#include "card-driver/file_handles.h"
#include "card-driver/mailbox.h"
#include "card-driver/named_events.h"

namespace {

// The size and version handed to the bus interface query; if the query fails, preparation returns
// its status before any field of the context is set.
constexpr USHORT kPciBusInterfaceSize = 64;
constexpr USHORT kPciBusInterfaceVersion = 1;

// Windows each kind needs: a strided board all five, a direct board 0 to 2.
constexpr unsigned kStridedWindows = 5;
// The needed count is compared with mappedWindows, which counts from slot 0, so a strided board
// needs slots 0 to 4 filled and a direct board slots 0 to 2.
constexpr unsigned kDirectWindows = 3;

// Assembles a little-endian 16-bit value from two config bytes: 0x34 at offset 2 and 0x12 at
// offset 3 give 0x1234.
USHORT configWord(const UCHAR* config, unsigned offset) {
  return static_cast<USHORT>(config[offset] | config[offset + 1] << 8);
}

// Unmaps each window whose pointer is set and zeroes all kMaxWindows lengths.
void unmapWindows(PWDM2_DEVICE_EXTENSION ext) {
  for (unsigned i = 0; i < kMaxWindows; ++i) {
    if (ext->bar[i]) MmUnmapIoSpace(ext->bar[i]);
    ext->barLen[i] = 0;
  }
}

// Stops at the first empty slot, so a gap ends the count; preparation fills slots in order from 0.
unsigned mappedWindows(PWDM2_DEVICE_EXTENSION ext) {
  unsigned n = 0;
  while (n < kMaxWindows && ext->bar[n]) ++n;
  return n;
}

// Every failing return of preparation goes through here, so a failed preparation always leaves
// notReady set.
NTSTATUS notReadyWith(PWDM2_DEVICE_EXTENSION ext, NTSTATUS status) {
  ext->notReady = 1;
  return status;
}

}  // namespace

NTSTATUS EvtDevicePrepareHardware(WDFDEVICE device, WDFCMRESLIST, WDFCMRESLIST resourcesTranslated) {
  PWDM2_DEVICE_EXTENSION ext = GetDeviceExtension(device);
  const ULONG resourceCount = WdfCmResourceListGetCount(resourcesTranslated);

  BUS_INTERFACE_STANDARD bus;
  NTSTATUS status = WdfFdoQueryForInterface(device, &GUID_BUS_INTERFACE_STANDARD, &bus, kPciBusInterfaceSize,
                                            kPciBusInterfaceVersion, nullptr);
  if (!NT_SUCCESS(status)) return status;
  UCHAR config[256];
  // Filled with 0xFF first, so any byte the bus read leaves unfilled reads as 0xFF and any such
  // word as 0xFFFF; the read's return value is not checked.
  std::memset(config, 0xFF, sizeof config);
  bus.GetBusData(bus.Context, PCI_WHICHSPACE_CONFIG, config, 0, sizeof config);
  bus.InterfaceDereference(bus.Context);

  ext->vendorId = configWord(config, 0x00);
  ext->deviceId = configWord(config, 0x02);
  ext->subsystemVendorId = configWord(config, 0x2C);
  ext->subsystemId = configWord(config, 0x2E);
  ext->reserved = 0;
  ext->interruptLine = config[0x3C];
  // Bits 8 to 11 of the subsystem id: subsystem 0xC101 gives 0xC1 & 0x0F = 1. An unrecognised
  // board and a strided board replace this value further down.
  ext->portCount = static_cast<UCHAR>((ext->subsystemId >> 8) & 0x0F);
  ext->infoQueried = 0;
  ext->lastStatus = 0;
  ext->commandReceived = 0;

  BoardIdentity identity = DecideBoardKind(ext->deviceId, ext->subsystemId);
  // An unrecognised board is recorded as direct with no ports and no windows mapped, and it stays
  // not ready.
  if (identity == BoardIdentity::Unrecognised) {
    ext->boardKind = BoardKindDirect;
    ext->portCount = 0;
    return notReadyWith(ext, STATUS_UNKNOWN_REVISION);
  }
  ext->boardKind = identity == BoardIdentity::Strided ? BoardKindStrided : BoardKindDirect;

  // Windows left by an earlier preparation are unmapped before mapping again.
  unmapWindows(ext);
  unsigned mapped = 0;
  for (ULONG i = 0; i < resourceCount; ++i) {
    PCM_PARTIAL_RESOURCE_DESCRIPTOR d = WdfCmResourceListGetDescriptor(resourcesTranslated, i);
    // Memory descriptors fill slots in list order; anything else, and any descriptor past
    // kMaxWindows, is skipped. A failed mapping unmaps every window already mapped.
    if (!d || d->Type != CmResourceTypeMemory || mapped >= kMaxWindows) continue;  // ports and interrupt: noted only
    ext->bar[mapped] = MmMapIoSpace(device, d->u.Memory.Start, d->u.Memory.Length, MmNonCached);
    if (!ext->bar[mapped]) {
      unmapWindows(ext);
      return notReadyWith(ext, STATUS_INSUFFICIENT_RESOURCES);
    }
    ext->barLen[mapped] = d->u.Memory.Length;
    ++mapped;
  }

  // Every window of the kind must be there, so the fixed window 1 of the mailbox is always mapped.
  const unsigned needed = ext->boardKind == BoardKindStrided ? kStridedWindows : kDirectWindows;
  if (mappedWindows(ext) < needed) {
    unmapWindows(ext);
    return notReadyWith(ext, STATUS_INSUFFICIENT_RESOURCES);
  }

  if (ext->boardKind == BoardKindStrided) {
    // Low nibble of the identity register: values 0, 4 and 8 are refused; 3 is accepted and gives
    // one port.
    UCHAR model = READ_REGISTER_UCHAR(ext->bar[0], TQ500_STRIDED_IDENTITY) & 0x0F;
    if ((model & 7) == 0 || model == 4) {
      ext->portCount = 0;
      unmapWindows(ext);
      return notReadyWith(ext, STATUS_UNKNOWN_REVISION);
    }
    ext->portCount = 1;
  }

  // The accessors are chosen only after every check has passed, just before the device is marked
  // ready.
  ext->accessors = ext->boardKind == BoardKindStrided ? kStridedAccessors : kDirectAccessors;
  ext->notReady = 0;
  return STATUS_SUCCESS;
}

NTSTATUS EvtDeviceReleaseHardware(WDFDEVICE device, WDFCMRESLIST) {
  PWDM2_DEVICE_EXTENSION ext = GetDeviceExtension(device);
  // A last-close teardown runs outside the queue: it finishes with the windows before they go.
  FastMutexGuard hold(&ext->boardLock);
  // The firmware reset needs auto-reset set to 1, window 1 still mapped and a command writer; it
  // runs under boardLock and its result is dropped.
  if (ext->autoResetFirmware == 1 && ext->bar[1] && ext->accessors.writeCommand)
    (void)SendCardCommand(ext, kMailboxWindow, CARD_CMD_FIRMWARE_RESET);  // nobody to tell on release
  unmapWindows(ext);
  NamedEventClose(&ext->boardEvent);
  NamedEventClose(&ext->debugEvent);
  // The user interrupt event is closed only if it was installed, and the flag is cleared so a
  // second release skips it.
  if (ext->userIsrInstalled) {
    NamedEventClose(&ext->userIntEvent);
    ext->userIsrInstalled = 0;
  }
  ext->notReady = 1;
  return STATUS_SUCCESS;
}

NTSTATUS EvtDeviceQueryRemove(WDFDEVICE device) {
  // Removal is refused while any handle is still open.
  return GetDeviceExtension(device)->openCount > 0 ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS;
}
