// Device memory mapped into the driver: a window of a PCI device, reached by register accesses of
// one width each. A mapping is an owning handle (unmapped when dropped); a default one is "null".
#pragma once
#include "kernel-framework/wdf_types.h"

namespace sim {
class PciDevice;
}

enum MEMORY_CACHING_TYPE { MmNonCached, MmCached, MmWriteCombined };

class IoSpace {
 public:
  IoSpace() = default;
  IoSpace(sim::PciDevice* device, unsigned window, ULONG length)
      : device_(device), window_(window), length_(length) {}
  IoSpace(IoSpace&& other) noexcept { *this = std::move(other); }
  IoSpace& operator=(IoSpace&& other) noexcept {
    device_ = other.device_;
    window_ = other.window_;
    length_ = other.length_;
    other.device_ = nullptr;
    other.length_ = 0;
    return *this;
  }
  IoSpace(const IoSpace&) = delete;
  IoSpace& operator=(const IoSpace&) = delete;

  explicit operator bool() const { return device_ != nullptr; }
  ULONG length() const { return length_; }

  // Accesses beyond the mapped length read all ones and write nothing, as on a real bus.
  ULONG read(ULONG offset, unsigned width) const;
  void write(ULONG offset, unsigned width, ULONG value) const;

 private:
  bool inside(ULONG offset, unsigned width) const;
  sim::PciDevice* device_ = nullptr;
  unsigned window_ = 0;
  ULONG length_ = 0;
};

// Maps the memory resource that starts at the given bus address; a null mapping when the device
// has no such resource or the length exceeds it. Taking the device replaces the global physical
// address space of a real machine.
IoSpace MmMapIoSpace(WDFDEVICE device, PHYSICAL_ADDRESS address, SIZE_T length, MEMORY_CACHING_TYPE cache);
void MmUnmapIoSpace(IoSpace& space);

UCHAR READ_REGISTER_UCHAR(const IoSpace& space, ULONG offset);
USHORT READ_REGISTER_USHORT(const IoSpace& space, ULONG offset);
ULONG READ_REGISTER_ULONG(const IoSpace& space, ULONG offset);
void WRITE_REGISTER_UCHAR(const IoSpace& space, ULONG offset, UCHAR value);
void WRITE_REGISTER_USHORT(const IoSpace& space, ULONG offset, USHORT value);
void WRITE_REGISTER_ULONG(const IoSpace& space, ULONG offset, ULONG value);
void READ_REGISTER_BUFFER_UCHAR(const IoSpace& space, ULONG offset, UCHAR* buffer, ULONG count);
void WRITE_REGISTER_BUFFER_UCHAR(const IoSpace& space, ULONG offset, const UCHAR* buffer, ULONG count);
