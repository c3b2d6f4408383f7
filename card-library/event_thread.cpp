// The board event thread and its start and stop.
#include "card-library/event_thread.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdio>
#include <system_error>

#include "card-library/library_state.h"
#include "platform/window_channel.h"
#include "tq500_ioctl.h"

namespace tq500lib {
namespace {

constexpr char kMonitorTitle[] = "TQ500_DEBUG_MONITOR";
constexpr int kBoardEventIndex = 0;
constexpr int kTimerEventIndex = 1;
constexpr int kDebugEventIndex = 2;
constexpr int kStopEventIndex = 3;
constexpr unsigned kDebugTextsKept = 255;  // the most texts the driver's queue holds

std::atomic<int> liveEventThreads{0};

// The debug channel's message: data code 0, the bytes the driver returned (0 to 101). The send
// gives up when the board is closed meanwhile: the window may be served by the very thread that
// closes the board and waits for this one. The text already fetched is then not delivered again.
// False when the window did not take it.
bool DebugTextCopy(const platform::WindowRef& window, const uint8_t* text, uint32_t count,
                   int cancelFd) {
  return window.sendCopyData(0, text, count, cancelFd).has_value();
}

void RunUserCallbacks(EventThread& self) {
  uint8_t count = 0;
  uint32_t returned = 0;
  if (!CallDriver(self.device.get(), tq500::IOCTL_TQ500_GET_USER_INT_COUNT, nullptr, 0, &count,
                  sizeof count, &returned))
    return;
  // The thread stops only at the end of a step, so a stop request does not cut the repetitions
  // short; a close empties the entry, so nothing more is called after it. A close from a callback
  // does not wait for the step's end: the entry may hold the next activation's callback by then,
  // which belongs to that activation's thread.
  for (unsigned i = 0; i < count && !self.boardClosed.load(); ++i) {
    // Read again before every call: a callback removed meanwhile is not called again.
    UserIsrProc callback = state().userIsrTable[self.boardNo].load();
    if (callback) callback();
  }
}

// Every text the driver holds goes to the window, oldest first: texts queued while no window
// existed or nobody held the board (the start text after the reset at the last close) never hold
// a later text back. The signals of those texts are spent, so one signal takes them all, at most
// as many as the driver keeps; texts after those have signals of their own. A signal that finds
// the queue empty still sends one message of 0 bytes.
void ForwardDebugText(EventThread& self) {
  std::optional<platform::WindowRef> window = platform::WindowRef::find(kMonitorTitle);
  if (!window) return;  // the texts stay queued in the driver
  for (unsigned fetched = 0; fetched < kDebugTextsKept; ++fetched) {
    uint8_t text[tq500::kDebugTextBufferSize] = {};
    uint32_t returned = 0;
    if (!CallDriver(self.device.get(), tq500::IOCTL_TQ500_GET_DEBUG_TEXT, nullptr, 0, text, sizeof text,
                    &returned))
      return;
    if (returned == 0 && fetched > 0) return;
    if (!DebugTextCopy(*window, text, returned, self.cancel.get()) || returned == 0) return;
  }
}

}  // namespace

void BoardEventThread(std::shared_ptr<EventThread> self) {
  self->started.wait();
  platform::NamedEvent* const events[4] = {self->boardEvent.get(), self->timerEvent.get(),
                                           self->debugEvent.get(), self->stopEvent.get()};
  while (!self->stopRequested.load()) {
    int signalled = platform::waitAny(events, platform::kInfinite);
    if (self->stopRequested.load()) break;
    if (signalled == kBoardEventIndex || signalled == kTimerEventIndex)
      RunUserCallbacks(*self);
    else if (signalled == kDebugEventIndex)
      ForwardDebugText(*self);
    else if (signalled != kStopEventIndex)
      std::this_thread::yield();
  }
  liveEventThreads.fetch_sub(1, std::memory_order_acq_rel);  // no use of the library state after this
}

LibraryReference::LibraryReference() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&StartBoardEventThread), &info) && info.dli_fname)
    handle_ = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

LibraryReference::~LibraryReference() {
  if (handle_) dlclose(handle_);
}

int LiveEventThreads() { return liveEventThreads.load(std::memory_order_acquire); }

bool StartBoardEventThread(uint8_t boardNo) {
  BoardSlot& slot = state().boardSlots[boardNo];
  auto self = std::make_shared<EventThread>();
  self->boardNo = boardNo;
  self->device = slot.device.load();
  self->boardEvent = slot.boardEvent;
  self->timerEvent = slot.timerEvent;
  self->debugEvent = slot.debugEvent;
  self->stopEvent = platform::NamedEvent::createUnnamed(platform::EventKind::Notification, false);
  self->cancel.reset(eventfd(0, EFD_CLOEXEC));
  if (!self->stopEvent || !self->cancel) return false;
  // The thread runs this library's code: unloading the library must wait until it has ended.
  self->library = std::make_unique<LibraryReference>();
  liveEventThreads.fetch_add(1, std::memory_order_acq_rel);
  try {
    self->thread = std::thread(BoardEventThread, self);
  } catch (const std::system_error&) {
    liveEventThreads.fetch_sub(1, std::memory_order_acq_rel);
    return false;
  }
  char name[16];
  std::snprintf(name, sizeof name, "tq500-board-%02x", boardNo);
  pthread_setname_np(self->thread.native_handle(), name);  // tells the boards' threads apart
  slot.thread = self;
  self->started.count_down();
  return true;
}

void StopBoardEventThread(uint8_t boardNo) {
  LibraryState& st = state();
  std::shared_ptr<EventThread> self = std::move(st.boardSlots[boardNo].thread);
  if (self) {
    self->stopRequested.store(true);
    self->stopEvent->set();
    const uint64_t one = 1;
    (void)!write(self->cancel.get(), &one, sizeof one);  // ends a debug text send in progress
    // A callback that closes its own board must not wait for the thread it runs on.
    if (self->thread.get_id() == std::this_thread::get_id()) {
      // Called from the board's own callback: the thread ends when the callback returns. It
      // cannot give up its library reference itself (that could unmap the code it returns
      // into), so the library then stays loaded for the rest of the process.
      self->boardClosed.store(true);
      self->library->keepForever();
      self->thread.detach();
    } else {
      self->thread.join();
      self->library.reset();  // the caller holds the library, so this never unloads it here
    }
  }
  st.userIsrTable[boardNo].store(nullptr);
}

}  // namespace tq500lib
