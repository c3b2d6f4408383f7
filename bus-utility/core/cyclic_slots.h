// The five software cyclic slots of each port of a plain board, shared by the user-interface
// thread and the port's cyclic-send thread. Every change of a slot and of cyclicCount is made
// under the port's lock, and the thread copies its slots under it, so the thread sends whole
// slots only and the count always equals the active slots. The card's slots (port 0, `active`
// and `row` only) belong to the user-interface thread alone.
#pragma once
#include <array>
#include <cstdint>

#include "bus-utility/core/program_state.h"

namespace korvane {

// What a cyclic-send thread stopped after a send error of its port.
struct CyclicStopReport {
  int port = 0;                                     // 0..7
  uint16_t result = 0;                              // the failed send's result code
  uint8_t rowCount = 0;                             // rows[0 .. rowCount - 1] are valid
  std::array<uint8_t, kCyclicSlotsPerPort> rows{};  // rows of the slots that were stopped
};

// A slot as the port's thread sends it.
struct SlotCopy {
  bool active = false;
  CanPacket msg{};
  uint16_t periodMs = 0;
};

// Lowest slot of the port whose active flag is 0; -1 when all five are active.
int FirstFreeSlot(int port);

// Fills slot `slot` with the row's frame and period, counts it and sets it active last; wakes
// the port's thread.
void TakeSoftwareSlot(int port, int slot, uint8_t row, uint16_t periodMs, const CanPacket& frame);

// Sets the slot inactive and counts it off. A slot that the thread has stopped after a send
// error in the meantime is left as it is; the count never goes below 0.
void ReleaseSoftwareSlot(int port, int slot);

// Every slot of the port inactive and its count 0.
void ReleaseAllSoftwareSlots(int port);

// After a send error: the count 0 and every active slot inactive; the report names their rows,
// in slot order.
CyclicStopReport StopSoftwareSlots(int port, uint16_t result);

// The port's five slots, copied at once.
std::array<SlotCopy, kCyclicSlotsPerPort> CopySoftwareSlots(int port);

// Send-list row `deletedRow` is gone: active slots of the rows below it move up with them.
void MoveSlotRowsUp(int port, int deletedRow);

}  // namespace korvane
