/*
 * Answers a driver's query for the standard bus interface by filling it with plain functions whose
 * context is the device's hardware, so GetBusData reads that hardware's 256-byte configuration
 * space. Writes report zero bytes, and the reference calls do nothing, since nothing is counted.
 */
#include "kernel-framework/pci_bus_interface.h"

#include "kernel-framework/wdf_device.h"
#include "simulation/pci_device.h"

namespace {

ULONG getBusData(PVOID context, ULONG dataType, PVOID buffer, ULONG offset, ULONG length) {
  if (dataType != PCI_WHICHSPACE_CONFIG || offset >= 256) return 0;
  // Clamps the read to the end of configuration space: offset 250 and length 10 read 6 bytes and
  // return 6.
  if (length > 256 - offset) length = 256 - offset;
  static_cast<sim::PciDevice*>(context)->readConfig(offset, buffer, length);
  return length;
}

ULONG setBusData(PVOID, ULONG, PVOID, ULONG, ULONG) { return 0; }  // configuration is read-only here

void noReference(PVOID) {}

}  // namespace

NTSTATUS WdfFdoQueryForInterface(WDFDEVICE device, const GUID* interfaceType, PINTERFACE iface,
                                 USHORT size, USHORT version, PVOID) {
  if (!device || !interfaceType || !iface) return STATUS_INVALID_PARAMETER;
  if (!(*interfaceType == GUID_BUS_INTERFACE_STANDARD) || version != 1 ||
      size < sizeof(BUS_INTERFACE_STANDARD))
    return STATUS_NOT_SUPPORTED;
  sim::PciDevice* hw = device->hardware();
  if (!hw) return STATUS_DEVICE_NOT_CONNECTED;
  auto* bus = static_cast<BUS_INTERFACE_STANDARD*>(iface);
  bus->Size = sizeof(BUS_INTERFACE_STANDARD);
  bus->Version = 1;
  bus->Context = hw;
  bus->InterfaceReference = noReference;
  bus->InterfaceDereference = noReference;
  bus->GetBusData = getBusData;
  bus->SetBusData = setBusData;
  return STATUS_SUCCESS;
}
