/*
 * Loads a fake board library by its Windows name through the platform module layer and looks up
 * its three test hooks: read the recorded call log, clear it, and inject a frame for a board and
 * port. The constructor throws if the library or any hook is missing, so a real library is
 * refused.
 */
#include "fake_library.h"

#include <stdexcept>

#include "platform/module.h"

namespace korvane::test {

std::string fakeLibraryDir() { return KORVANE_FAKE_DIR; }
std::string realLibraryDir() { return KORVANE_REAL_LIB_DIR; }

FakeLibrary::FakeLibrary(const char* windowsName) : module_(platform::loadLibrary(windowsName)) {
  if (!module_) throw std::runtime_error(std::string("cannot load ") + windowsName);
  logText_ = reinterpret_cast<const char* (*)()>(platform::getProcAddress(module_, "fake_log_text"));
  logClear_ = reinterpret_cast<void (*)()>(platform::getProcAddress(module_, "fake_log_clear"));
  pushFrame_ = reinterpret_cast<void (*)(uint8_t, uint8_t, const CanPacket*, uint16_t)>(
      platform::getProcAddress(module_, "fake_push_frame"));
  if (!logText_ || !logClear_ || !pushFrame_)
    throw std::runtime_error(std::string(windowsName) + " is not a fake library");
}

// The hook pointers point into this module, so they are valid only while the object lives.
FakeLibrary::~FakeLibrary() { platform::freeLibrary(module_); }

std::string FakeLibrary::log() const { return logText_(); }
void FakeLibrary::clear() const { logClear_(); }
void FakeLibrary::pushFrame(uint8_t board, uint8_t port, const CanPacket& packet,
                            uint16_t result) const {
  pushFrame_(board, port, &packet, result);
}

}  // namespace korvane::test
