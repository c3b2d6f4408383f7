// The standard bus interface of the PCI bus driver: configuration space reads and writes.
#pragma once
#include "kernel-framework/wdf_types.h"

// {496B8280-6F25-11D0-BEAF-08002BE2092F}
constexpr GUID GUID_BUS_INTERFACE_STANDARD = {
    0x496B8280, 0x6F25, 0x11D0, {0xBE, 0xAF, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}};

constexpr ULONG PCI_WHICHSPACE_CONFIG = 0;

using PINTERFACE_REFERENCE = void (*)(PVOID context);
using PINTERFACE_DEREFERENCE = void (*)(PVOID context);
using PGET_SET_DEVICE_DATA = ULONG (*)(PVOID context, ULONG dataType, PVOID buffer, ULONG offset, ULONG length);

struct INTERFACE {
  USHORT Size = 0;
  USHORT Version = 0;
  PVOID Context = nullptr;
  PINTERFACE_REFERENCE InterfaceReference = nullptr;
  PINTERFACE_DEREFERENCE InterfaceDereference = nullptr;
};
using PINTERFACE = INTERFACE*;

struct BUS_INTERFACE_STANDARD : INTERFACE {
  PVOID TranslateBusAddress = nullptr;  // not offered here
  PVOID GetDmaAdapter = nullptr;        // not offered here
  PGET_SET_DEVICE_DATA SetBusData = nullptr;
  PGET_SET_DEVICE_DATA GetBusData = nullptr;
};
static_assert(sizeof(BUS_INTERFACE_STANDARD) == 64);

// Fills the interface when the GUID is the standard bus interface, the size covers it and the
// version is 1; STATUS_NOT_SUPPORTED otherwise, STATUS_DEVICE_NOT_CONNECTED without hardware.
NTSTATUS WdfFdoQueryForInterface(WDFDEVICE device, const GUID* interfaceType, PINTERFACE iface,
                                 USHORT size, USHORT version, PVOID interfaceSpecificData);
