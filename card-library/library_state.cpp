// The process-wide record and its set-up at load and release at unload, in place of DllMain.
#include "card-library/library_state.h"

#include "card-library/event_thread.h"
#include "platform/clocks.h"

namespace tq500lib {
namespace {

LibraryState* processState = nullptr;

__attribute__((constructor)) void LibraryAttach() {
  processState = new LibraryState;
  processState->perfFrequency = platform::queryPerformanceFrequency();
}

// Boards are not closed at unload. While a board is active its handles and event thread still
// use the record, so it is left to the end of the process then; likewise while an event thread
// that a callback detached by closing its own board has not ended yet (at process exit).
__attribute__((destructor)) void LibraryDetach() {
  if (!processState || LiveEventThreads() > 0) return;
  for (const BoardSlot& slot : processState->boardSlots)
    if (slot.active || slot.thread || slot.device.load()) return;
  delete processState;
  processState = nullptr;
}

}  // namespace

LibraryState& state() { return *processState; }

}  // namespace tq500lib
