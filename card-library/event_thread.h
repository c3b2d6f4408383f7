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
#include "platform/unique_fd.h"

namespace tq500lib {

// A counted reference to this library, so that it stays loaded while an event thread runs its
// code. Closes the reference when destroyed, unless kept.
class LibraryReference {
 public:
  LibraryReference();  // empty when the library's own file cannot be found
  ~LibraryReference();
  LibraryReference(const LibraryReference&) = delete;
  LibraryReference& operator=(const LibraryReference&) = delete;
  // Keeps the library loaded for the rest of the process.
  void keepForever() { handle_ = nullptr; }

 private:
  void* handle_ = nullptr;
};

// One running event thread. It holds its own references to the board's device handle and
// events, so it never reads them from the board table while the table changes.
struct EventThread {
  uint8_t boardNo = 0;
  std::shared_ptr<platform::DeviceHandle> device;
  std::shared_ptr<platform::NamedEvent> boardEvent, timerEvent, debugEvent;
  std::atomic<bool> stopRequested{false};
  // Set when the board was closed without waiting for this thread (from its own callback): the
  // board may be active again with another callback and thread, so this one calls nothing more.
  std::atomic<bool> boardClosed{false};
  // Set once the stop is requested. Unnamed, so only this process sees it: the board's named
  // events are waited on by every process's thread of the board, and any of them may take a set.
  std::unique_ptr<platform::NamedEvent> stopEvent;
  platform::UniqueFd cancel;  // an eventfd, readable once the stop is requested
  std::unique_ptr<LibraryReference> library;
  std::latch started{1};  // the thread starts its loop once `thread` is set
  std::thread thread;
};

// Start and end the event thread of an active board; false when the thread could not be started.
bool StartBoardEventThread(uint8_t boardNo);
void StopBoardEventThread(uint8_t boardNo);

// Event threads that have not finished yet, also detached ones.
int LiveEventThreads();

// The thread procedure, one for all boards.
void BoardEventThread(std::shared_ptr<EventThread> self);

}  // namespace tq500lib
