// The counting and listing exports; each runs discovery first while no card device was found.
#include "card-library/discovery.h"
#include "card-library/library_state.h"
#include "tq500.h"

using namespace tq500lib;

namespace {

// Returns 0 both when discovery fails and when no board of that kind was entered; kindSlot uses
// the same 0, 1, 2 order as KindSlot in discovery.
uint16_t CountOfKind(int kindSlot) {
  if (!EnsureDiscovered()) return 0;
  return state().kindCount[kindSlot];
}

// kindIndex is the board's place among its kind in discovery order, so index 1 finds the second
// board of that kind; the entry's table position is its switch number.
uint16_t SwitchNoOfKind(uint16_t kind, int kindSlot, uint8_t index, uint8_t* switchNo) {
  if (!EnsureDiscovered()) return TQ500_RESULT_NOT_INITIALISED;
  LibraryState& st = state();
  // An index past the kind's count fails before the scan and leaves *switchNo unwritten.
  if (index >= st.kindCount[kindSlot]) return TQ500_RESULT_NO_BOARD;
  for (uint8_t i = 0; i < TQ500_MAX_BOARDS; ++i) {
    const BoardSlot& slot = st.boardSlots[i];
    if ((slot.subDeviceId & TQ500_KIND_MASK) == kind && slot.kindIndex == index) {
      *switchNo = i;
      return TQ500_RESULT_SUCCESS;
    }
  }
  // A later board with the same switch number took this one's entry.
  *switchNo = TQ500_MAX_BOARDS;
  return TQ500_RESULT_NO_BOARD;
}

// Callers must check boardNo < TQ500_MAX_BOARDS first; kNoEntry marks an entry that discovery
// never filled.
const BoardSlot* ListedBoard(uint8_t boardNo) {
  const BoardSlot& slot = state().boardSlots[boardNo];
  return slot.kindIndex == kNoEntry ? nullptr : &slot;
}

}  // namespace

extern "C" {

// A constant, answered without running discovery.
TQ500_API uint16_t TQ500_GetDllVersion(void) { return TQ500_DLL_VERSION; }

// Counts each description that discovery accepted, so two boards reporting one switch number count
// twice even though one table entry remains.
TQ500_API uint16_t TQ500_TotalBoard(void) {
  if (!EnsureDiscovered()) return 0;
  return state().totalBoards;
}

TQ500_API uint16_t TQ500_TotalTQ500Board(void) { return CountOfKind(0); }
TQ500_API uint16_t TQ500_TotalHRB500Board(void) { return CountOfKind(1); }
TQ500_API uint16_t TQ500_TotalWZL500Board(void) { return CountOfKind(2); }

TQ500_API uint16_t TQ500_GetTQ500BoardSwitchNo(uint8_t index, uint8_t* switchNo) {
  return SwitchNoOfKind(TQ500_KIND_TQ500, 0, index, switchNo);
}

TQ500_API uint16_t TQ500_GetHRB500BoardSwitchNo(uint8_t index, uint8_t* switchNo) {
  return SwitchNoOfKind(TQ500_KIND_HRB500, 1, index, switchNo);
}

TQ500_API uint16_t TQ500_GetWZL500BoardSwitchNo(uint8_t index, uint8_t* switchNo) {
  return SwitchNoOfKind(TQ500_KIND_WZL500, 2, index, switchNo);
}

// Needs only discovery, not an opened or active board; the outputs are written only on success.
TQ500_API uint16_t TQ500_GetBoardInf(uint8_t boardNo, uint32_t* vendorId, uint32_t* deviceId,
                                     uint32_t* subVendorId, uint32_t* subDeviceId,
                                     uint32_t* subAuxId, uint32_t* irqNo) {
  if (!EnsureDiscovered()) return TQ500_RESULT_NOT_INITIALISED;
  if (boardNo >= TQ500_MAX_BOARDS) return TQ500_RESULT_NO_BOARD;
  const BoardSlot* slot = ListedBoard(boardNo);
  if (!slot) return TQ500_RESULT_NO_BOARD;
  *vendorId = slot->vendorId;
  *deviceId = slot->deviceId;
  *subVendorId = slot->subVendorId;
  *subDeviceId = slot->subDeviceId;
  *subAuxId = slot->subAuxId;
  *irqNo = slot->irqNo;
  return TQ500_RESULT_SUCCESS;
}

// Like TQ500_GetBoardInf, this can be read before the board is opened.
TQ500_API uint16_t TQ500_GetCardPortNum(uint8_t boardNo, uint8_t* portCount) {
  if (!EnsureDiscovered()) return TQ500_RESULT_NOT_INITIALISED;
  if (boardNo >= TQ500_MAX_BOARDS) return TQ500_RESULT_NO_BOARD;
  const BoardSlot* slot = ListedBoard(boardNo);
  if (!slot) return TQ500_RESULT_NO_BOARD;
  *portCount = slot->portCount;
  return TQ500_RESULT_SUCCESS;
}

}  // extern "C"
