// The board event thread: runs the user callback on the board event and forwards the card's debug
// texts to the debug monitor's window on the debug event.
#pragma once
#include <atomic>
#include <cstdint>
#include <latch>
#include <memory>
#include <thread>

#include "platform/device_interface.h"
#include "platform/named_event.h"

namespace tq500lib {

// One running event thread. It holds its own references to the board's device handle and
// events, so it never reads them from the board table while the table changes.
struct EventThread {
  uint8_t boardNo = 0;
  std::shared_ptr<platform::DeviceHandle> device;
  std::shared_ptr<platform::NamedEvent> boardEvent, timerEvent, debugEvent;
  std::atomic<bool> stopRequested{false};
  std::latch started{1};  // the thread starts its loop once `thread` is set
  std::thread thread;
};

// Start and end the event thread of an active board; false when the thread could not be started.
bool StartBoardEventThread(uint8_t boardNo);
void StopBoardEventThread(uint8_t boardNo);

// The thread procedure, one for all boards.
void BoardEventThread(std::shared_ptr<EventThread> self);

}  // namespace tq500lib
