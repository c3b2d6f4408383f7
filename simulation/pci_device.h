// A simulated PCI device as the kernel-framework layer sees it: configuration space, resources,
// memory windows served by read/write callbacks, and an interrupt line.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace sim {

struct MemoryResource {
  uint64_t start;   // bus address of the window
  uint32_t length;  // bytes
};

struct DeviceResources {
  std::vector<MemoryResource> memory;  // window n is memory[n]
  uint32_t interruptLine = 0;
  uint32_t interruptVector = 0;
};

class PciDevice {
 public:
  virtual ~PciDevice() = default;

  // 256 bytes of configuration space; reads beyond it give 0xFF.
  virtual void readConfig(uint32_t offset, void* buffer, uint32_t length) const = 0;
  virtual const DeviceResources& resources() const = 0;

  // width is 1, 2 or 4 bytes. Accesses outside a window read all ones and write nothing.
  virtual uint32_t read(unsigned window, uint32_t offset, unsigned width) = 0;
  virtual void write(unsigned window, uint32_t offset, unsigned width, uint32_t value) = 0;

  // The line as the PC sees it. The handler is called (from any thread) whenever the line is
  // asserted, and again while it stays asserted after a write that might have changed it.
  // Once setInterruptHandler returns, the previous handler is no longer running and will not be
  // called again. The handler must not call into this device.
  virtual bool interruptAsserted() const = 0;
  virtual void setInterruptHandler(std::function<void()> onAsserted) = 0;
};

}  // namespace sim
