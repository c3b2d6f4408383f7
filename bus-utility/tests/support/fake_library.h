// Access to a recording fake board library loaded in this process.
#pragma once
#include <string>

#include "can_records.h"

namespace korvane::test {

// The directory holding the fake libvarnkbx.so.1 and libtq500.so.1.
std::string fakeLibraryDir();
// The directory of the real libraries (the build's bin directory).
std::string realLibraryDir();

// The fake named "VARNKBX.Dll" or "TQ500.Dll", loaded (and kept loaded) through the module layer.
class FakeLibrary {
 public:
  explicit FakeLibrary(const char* windowsName);
  ~FakeLibrary();
  std::string log() const;
  void clear() const;
  void pushFrame(uint8_t board, uint8_t port, const CanPacket& packet, uint16_t result = 0) const;

 private:
  void* module_;
  const char* (*logText_)();
  void (*logClear_)();
  void (*pushFrame_)(uint8_t, uint8_t, const CanPacket*, uint16_t);
};

}  // namespace korvane::test
