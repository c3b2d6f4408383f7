// The library's process-wide state: the board table, the user callbacks and the one lock around
// every control request.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/device_interface.h"
#include "platform/named_event.h"
#include "tq500.h"

namespace tq500lib {

struct EventThread;  // event_thread.h

// A board's device handle. Every request copies it under a small lock and holds the copy for the
// whole request, so a close on another thread cannot destroy the handle under that request.
class SharedDevice {
 public:
  std::shared_ptr<platform::DeviceHandle> load() const {
    std::lock_guard<std::mutex> hold(lock_);
    return device_;
  }
  void store(std::shared_ptr<platform::DeviceHandle> device) {
    std::lock_guard<std::mutex> hold(lock_);
    device_.swap(device);
    lost_ = false;
  }
  // A request on `used` found the device gone (its driver host ended): noted when `used` is still
  // the stored handle.
  void markLost(const platform::DeviceHandle* used) {
    std::lock_guard<std::mutex> hold(lock_);
    if (used && used == device_.get()) lost_ = true;
  }
  bool lost() const {
    std::lock_guard<std::mutex> hold(lock_);
    return lost_;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<platform::DeviceHandle> device_;
  bool lost_ = false;
};

// The kind index of a board-table entry that holds no board.
constexpr uint8_t kNoEntry = 0xFF;

struct BoardSlot {
  uint8_t kindIndex = kNoEntry;
  uint8_t enumIndex = 0;
  uint8_t switchNo = 0;
  uint8_t portCount = 0;
  uint16_t deviceId = 0, vendorId = 0, subDeviceId = 0, subVendorId = 0, subAuxId = 0;
  uint8_t irqNo = 0;
  // Read by exports on other threads while a close clears it.
  std::atomic<uint8_t> active = 0;
  uint8_t irqInstalled = 0;
  // The board's event thread keeps its own reference while it runs.
  SharedDevice device;
  std::shared_ptr<EventThread> thread;  // the board's event thread, null when none runs
  std::shared_ptr<platform::NamedEvent> boardEvent, timerEvent, debugEvent;
  uint8_t loaderReady = 0;
};

struct LibraryState {
  uint8_t libraryInitialised = 0;
  uint8_t deviceCount = 0;
  uint8_t totalBoards = 0;
  uint8_t kindCount[3] = {};  // kinds 0xC101, 0xC108, 0xC104, in this order
  BoardSlot boardSlots[TQ500_MAX_BOARDS];
  // Read by the event threads while other threads install and remove callbacks.
  std::atomic<UserIsrProc> userIsrTable[TQ500_MAX_BOARDS] = {};
  int64_t perfFrequency = 0;
  std::mutex driverLock;
};

// The one record of the process.
LibraryState& state();

// One synchronous control request under driverLock; false when it failed at request level. The
// request's status goes to *status when given (left alone without a handle).
bool CallDriver(platform::DeviceHandle* handle, uint32_t code, const void* input, uint32_t inputLength,
                void* output, uint32_t outputLength, uint32_t* bytesReturned,
                NTSTATUS* status = nullptr);

// The standard order of checks: the library is initialised, the board number names a found board,
// the board is active (and, with a port, the port number is one the board has). 0 and the slot,
// or the result of the first check that fails.
uint16_t CheckBoard(uint8_t boardNo, BoardSlot** slot);
uint16_t CheckBoardPort(uint8_t boardNo, uint8_t port, BoardSlot** slot);

// A trace line of the 64-bit build (printf format); nothing in the other build.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tq500lib
