// Board activation and closing, with the board's named events and its event thread.
#include "card-library/activation.h"

#include <cstdio>
#include <string>

#include "card-library/discovery.h"
#include "card-library/event_thread.h"
#include "card-library/library_state.h"
#include "card-library/request.h"
#include "platform/clocks.h"
#include "tq500_ioctl.h"

using namespace tq500lib;

namespace {

std::string EventName(const char* stem, uint8_t boardNo) {
  char name[40];
  std::snprintf(name, sizeof name, "Global\\%s%02x", stem, boardNo);
  return name;
}

bool IsListed(uint8_t boardNo) {
  return boardNo < TQ500_MAX_BOARDS && state().boardSlots[boardNo].kindIndex != kNoEntry;
}

// Closes everything an activation opened and clears the board's fields.
void ReleaseBoard(BoardSlot& slot) {
  slot.boardEvent.reset();
  slot.timerEvent.reset();
  slot.debugEvent.reset();
  slot.device.store(nullptr);
}

// The end of a close: the event thread stopped, then the events and the device closed.
void EndActivation(uint8_t boardNo) {
  BoardSlot& slot = state().boardSlots[boardNo];
  if (slot.thread) StopBoardEventThread(boardNo);
  ReleaseBoard(slot);
  slot.irqInstalled = 0;
  slot.active = 0;
}

// An active board whose driver host has gone (a request found its device gone) can never be used
// through its handle again, and the board's hold in the driver went with the host: the board is
// let go, so that the next activation opens it afresh.
bool LetGoIfLost(uint8_t boardNo) {
  if (!state().boardSlots[boardNo].device.lost()) return false;
  EndActivation(boardNo);
  return true;
}

// The board and debug events again, by name, in place of the handles that created them.
void ReopenEvent(std::shared_ptr<platform::NamedEvent>& event, const std::string& name) {
  if (std::unique_ptr<platform::NamedEvent> reopened = platform::NamedEvent::openExisting(name))
    event = std::move(reopened);
}

uint16_t CheckListedActive(uint8_t boardNo) {
  if (!state().libraryInitialised) return TQ500_RESULT_NOT_INITIALISED;
  if (!IsListed(boardNo)) return TQ500_RESULT_NO_BOARD;
  if (!state().boardSlots[boardNo].active) return TQ500_RESULT_NOT_ACTIVE;
  return TQ500_RESULT_SUCCESS;
}

}  // namespace

namespace tq500lib {

uint16_t InstallIrq(uint8_t boardNo) {
  if (uint16_t result = CheckListedActive(boardNo)) return result;
  BoardSlot& slot = state().boardSlots[boardNo];
  if (slot.irqInstalled) return TQ500_RESULT_SUCCESS;
  uint8_t reply = 0;
  uint32_t returned = 0;
  if (Request(&slot, tq500::IOCTL_TQ500_INSTALL_IRQ, {&boardNo, 1}, {&reply, 1}, &returned) &&
      reply == 0) {
    slot.irqInstalled = 1;
    return TQ500_RESULT_SUCCESS;
  }
  return TQ500_RESULT_REQUEST_FAILED;
}

uint16_t RemoveIrq(uint8_t boardNo) {
  if (uint16_t result = CheckListedActive(boardNo)) return result;
  BoardSlot& slot = state().boardSlots[boardNo];
  if (!slot.irqInstalled) return TQ500_RESULT_SUCCESS;
  uint8_t reply = 0;
  uint32_t returned = 0;
  if (!Request(&slot, tq500::IOCTL_TQ500_REMOVE_IRQ, {}, {&reply, 1}, &returned))
    return TQ500_RESULT_REQUEST_FAILED;
  if (reply != 0) return reply;
  slot.irqInstalled = 0;
  return TQ500_RESULT_SUCCESS;
}

}  // namespace tq500lib

extern "C" {

TQ500_API uint16_t TQ500_BoardIsActive(uint8_t boardNo) {
  Trace("[DLL][VARN-KBX]:TQ500_BoardIsActive[%d]", boardNo);
  if (!EnsureDiscovered()) return 0;
  if (!IsListed(boardNo)) return TQ500_RESULT_NO_BOARD;
  const BoardSlot& slot = state().boardSlots[boardNo];
  if (slot.active) return 1;
  // A handle of its own, closed on every path.
  std::unique_ptr<platform::DeviceHandle> probe = OpenBoardDevice(slot.enumIndex);
  uint8_t held = 0;
  uint32_t returned = 0;
  if (!CallDriver(probe.get(), tq500::IOCTL_TQ500_BOARD_IS_ACTIVE, nullptr, 0, &held, 1, &returned))
    return TQ500_RESULT_NO_ANSWER;
  return held;
}

TQ500_API uint16_t TQ500_ActiveBoard(uint8_t boardNo) {
  Trace("[DLL][VARN-TQ500]:TQ500_ActiveBoard[%d]", boardNo);
  if (!EnsureDiscovered()) return TQ500_RESULT_NOT_INITIALISED;
  if (!IsListed(boardNo)) return TQ500_RESULT_NO_BOARD;
  LibraryState& st = state();
  BoardSlot& slot = st.boardSlots[boardNo];
  if (slot.active && !LetGoIfLost(boardNo)) return TQ500_RESULT_SUCCESS;
  if (TQ500_BoardIsActive(boardNo) != 0) return TQ500_RESULT_NOT_ACTIVE;

  std::shared_ptr<platform::DeviceHandle> device = OpenBoardDevice(slot.enumIndex);
  if (!device) return TQ500_RESULT_NOT_INITIALISED;
  slot.device.store(device);
  platform::sleepMs(10);

  const std::string boardName = EventName("TQ500Event", boardNo);
  const std::string timerName = EventName("TQ500Timer", boardNo);
  const std::string debugName = EventName("TQ500Debug", boardNo);
  using platform::EventKind;
  slot.boardEvent = platform::NamedEvent::createOrOpen(boardName, EventKind::AutoReset, false);
  slot.timerEvent = platform::NamedEvent::createOrOpen(timerName, EventKind::AutoReset, false);
  slot.debugEvent = platform::NamedEvent::createOrOpen(debugName, EventKind::AutoReset, false);
  if (!slot.boardEvent || !slot.timerEvent || !slot.debugEvent) {
    ReleaseBoard(slot);
    return TQ500_RESULT_NOT_INITIALISED;
  }

  uint8_t reply = 0;
  uint32_t returned = 0;
  if (!CallDriver(device.get(), tq500::IOCTL_TQ500_ACTIVATE_BOARD, &boardNo, 1, &reply, 1,
                  &returned)) {
    ReleaseBoard(slot);
    return TQ500_RESULT_REQUEST_FAILED;
  }
  if (reply != 0) {
    ReleaseBoard(slot);
    return reply;
  }

  slot.active = 1;
  Trace("[DLL][VARN-TQ500]:InstallIrq");
  if (InstallIrq(boardNo) != 0) {
    slot.active = 0;
    ReleaseBoard(slot);
    return TQ500_RESULT_NOT_ACTIVE;
  }

  slot.thread.reset();
  st.userIsrTable[boardNo].store(nullptr);
  ReopenEvent(slot.boardEvent, boardName);
  ReopenEvent(slot.debugEvent, debugName);

  if (!StartBoardEventThread(boardNo)) {
    // Without its thread the board would never run a callback: undo the activation. Closing the
    // process's handle ends the driver's hold on the board.
    slot.active = 0;
    slot.irqInstalled = 0;
    ReleaseBoard(slot);
    return TQ500_RESULT_NOT_ACTIVE;
  }
  return TQ500_RESULT_SUCCESS;
}

TQ500_API uint16_t TQ500_CloseBoard(uint8_t boardNo) {
  Trace("[DLL][VARN-TQ500]:TQ500_CloseBoard");
  if (boardNo >= TQ500_MAX_BOARDS) return TQ500_RESULT_NO_BOARD;
  // Before discovery no entry is empty and none is active.
  if (!state().libraryInitialised) return TQ500_RESULT_SUCCESS;
  if (!IsListed(boardNo)) return TQ500_RESULT_NO_BOARD;
  BoardSlot& slot = state().boardSlots[boardNo];
  if (!slot.active) return TQ500_RESULT_SUCCESS;

  uint8_t reply = 0;
  uint32_t returned = 0;
  // A request refused at request level did not close anything: report it, the board stays active.
  // Unless the driver host is gone: then nothing holds the board any more.
  if (!Request(&slot, tq500::IOCTL_TQ500_CLOSE_BOARD, {}, {&reply, 1}, &returned))
    return LetGoIfLost(boardNo) ? TQ500_RESULT_SUCCESS : TQ500_RESULT_REQUEST_FAILED;
  if (reply != 0) return reply;

  if (slot.irqInstalled) {
    Trace("[DLL][VARN-TQ500]:RemoveIrq");
    if (uint16_t result = RemoveIrq(boardNo))
      return LetGoIfLost(boardNo) ? uint16_t{TQ500_RESULT_SUCCESS} : result;
  }
  EndActivation(boardNo);
  return TQ500_RESULT_SUCCESS;
}

}  // extern "C"
