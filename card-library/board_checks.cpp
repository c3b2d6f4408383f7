// The standard order of checks shared by the exports that act on a board.
#include "tq500.h"
#include "card-library/library_state.h"

namespace tq500lib {

// Checks run in a fixed order: initialised, then listed, then active. The first failure is
// returned, and *slot is written only on success, so callers must not read it otherwise.
uint16_t CheckBoard(uint8_t boardNo, BoardSlot** slot) {
  LibraryState& st = state();
  if (!st.libraryInitialised) return TQ500_RESULT_NOT_INITIALISED;
  if (boardNo >= TQ500_MAX_BOARDS || st.boardSlots[boardNo].kindIndex == kNoEntry)
    return TQ500_RESULT_NO_BOARD;
  BoardSlot& entry = st.boardSlots[boardNo];
  if (!entry.active) return TQ500_RESULT_NOT_ACTIVE;
  *slot = &entry;
  return TQ500_RESULT_SUCCESS;
}

uint16_t CheckBoardPort(uint8_t boardNo, uint8_t port, BoardSlot** slot) {
  BoardSlot* entry = nullptr;
  uint16_t result = CheckBoard(boardNo, &entry);
  if (result != TQ500_RESULT_SUCCESS) return result;
  // Ports count from 1: with portCount 2, ports 1 and 2 pass and ports 0 and 3 fail.
  if (port == 0 || port > entry->portCount) return TQ500_RESULT_BAD_PORT;
  *slot = entry;
  return TQ500_RESULT_SUCCESS;
}

}  // namespace tq500lib
