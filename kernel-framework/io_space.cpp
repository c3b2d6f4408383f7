/*
 * Register access to a mapped PCI window. Each in-range read or write goes to the simulated
 * device's window and is followed by takeAfterAccess, so an interrupt the access raised is taken
 * before the driver's next step. Out-of-range accesses touch neither the device nor the interrupt
 * state. MmMapIoSpace picks the memory resource whose start equals the bus address exactly. The
 * buffer helpers loop single-byte accesses, so each byte may raise and take its own interrupt.
 */
#include "kernel-framework/io_space.h"

#include "kernel-framework/interrupt_context.h"
#include "kernel-framework/wdf_device.h"
#include "simulation/pci_device.h"

// Compares width against length_ - offset, after checking offset < length_, so offset + width
// cannot overflow. For example, length 16, offset 14, width 4 fails because 4 > 2.
bool IoSpace::inside(ULONG offset, unsigned width) const {
  return device_ && offset < length_ && width <= length_ - offset;
}

// An access may make the device raise its line on this thread (a card answers a command at once):
// the interrupt is taken before the driver's next step, as a processor takes it.
ULONG IoSpace::read(ULONG offset, unsigned width) const {
  // Width 1 gives (1 << 8) - 1 = 0xFF and width 2 gives 0xFFFF. Width 4 is special-cased because
  // shifting a 32-bit 1 by 32 is undefined.
  if (!inside(offset, width)) return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  const ULONG value = device_->read(window_, offset, width);
  kmdf::interrupt_context::takeAfterAccess();
  return value;
}

void IoSpace::write(ULONG offset, unsigned width, ULONG value) const {
  if (!inside(offset, width)) return;
  device_->write(window_, offset, width, value);
  kmdf::interrupt_context::takeAfterAccess();
}

IoSpace MmMapIoSpace(WDFDEVICE device, PHYSICAL_ADDRESS address, SIZE_T length, MEMORY_CACHING_TYPE) {
  sim::PciDevice* hw = device ? device->hardware() : nullptr;
  if (!hw || length == 0) return {};
  const auto& memory = hw->resources().memory;
  for (unsigned w = 0; w < memory.size(); ++w) {
    if (memory[w].start == static_cast<uint64_t>(address.QuadPart) && length <= memory[w].length)
      return IoSpace(hw, w, static_cast<ULONG>(length));
  }
  return {};
}

void MmUnmapIoSpace(IoSpace& space) { space = IoSpace(); }

UCHAR READ_REGISTER_UCHAR(const IoSpace& s, ULONG off) { return static_cast<UCHAR>(s.read(off, 1)); }
USHORT READ_REGISTER_USHORT(const IoSpace& s, ULONG off) { return static_cast<USHORT>(s.read(off, 2)); }
ULONG READ_REGISTER_ULONG(const IoSpace& s, ULONG off) { return s.read(off, 4); }
void WRITE_REGISTER_UCHAR(const IoSpace& s, ULONG off, UCHAR v) { s.write(off, 1, v); }
void WRITE_REGISTER_USHORT(const IoSpace& s, ULONG off, USHORT v) { s.write(off, 2, v); }
void WRITE_REGISTER_ULONG(const IoSpace& s, ULONG off, ULONG v) { s.write(off, 4, v); }

void READ_REGISTER_BUFFER_UCHAR(const IoSpace& s, ULONG off, UCHAR* buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) buffer[i] = READ_REGISTER_UCHAR(s, off + i);
}

void WRITE_REGISTER_BUFFER_UCHAR(const IoSpace& s, ULONG off, const UCHAR* buffer, ULONG count) {
  for (ULONG i = 0; i < count; ++i) WRITE_REGISTER_UCHAR(s, off + i, buffer[i]);
}
