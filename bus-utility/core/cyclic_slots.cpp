/*
 * Keeps each port's software cyclic slots and cyclicCount in step. Every function here except
 * FirstFreeSlot holds the port's lock for its whole change or copy. As a result, the
 * user-interface thread's take, release and row moves never interleave with the send thread's copy
 * or stop on the same port.
 */
#include "bus-utility/core/cyclic_slots.h"

#include <mutex>

namespace korvane {

int FirstFreeSlot(int port) {
  const auto& slots = state().cyclicSlots[port];
  for (int j = 0; j < kCyclicSlotsPerPort; ++j)
    if (!slots[j].active) return j;
  return -1;
}

void TakeSoftwareSlot(int port, int slot, uint8_t row, uint16_t periodMs, const CanPacket& frame) {
  ProgramState& s = state();
  {
    std::lock_guard lock(s.cyclicLocks[port]);
    CyclicSlot& c = s.cyclicSlots[port][slot];
    c.row = row;
    c.periodMs = periodMs;
    c.msg = frame;
    // The count rises while still under the lock, so no lock holder sees the slot active without
    // it counted.
    ++s.cyclicCount[port];
    c.active = 1;
  }
  // The ring comes after the lock is released, so a thread woken by it does not block on the lock
  // held here.
  s.cyclicWakes[port].ring();
}

void ReleaseSoftwareSlot(int port, int slot) {
  ProgramState& s = state();
  std::lock_guard lock(s.cyclicLocks[port]);
  // exchange reads and clears the flag in one step. A slot that StopSoftwareSlots already cleared
  // reads 0 here and is not counted off a second time.
  if (s.cyclicSlots[port][slot].active.exchange(0) != 0 && s.cyclicCount[port] > 0)
    --s.cyclicCount[port];
}

void ReleaseAllSoftwareSlots(int port) {
  ProgramState& s = state();
  std::lock_guard lock(s.cyclicLocks[port]);
  for (CyclicSlot& c : s.cyclicSlots[port]) c.active = 0;
  s.cyclicCount[port] = 0;
}

CyclicStopReport StopSoftwareSlots(int port, uint16_t result) {
  ProgramState& s = state();
  CyclicStopReport report;
  report.port = port;
  report.result = result;
  std::lock_guard lock(s.cyclicLocks[port]);
  s.cyclicCount[port] = 0;
  for (CyclicSlot& c : s.cyclicSlots[port])
    if (c.active.exchange(0) != 0) report.rows[report.rowCount++] = c.row;
  return report;
}

std::array<SlotCopy, kCyclicSlotsPerPort> CopySoftwareSlots(int port) {
  ProgramState& s = state();
  std::array<SlotCopy, kCyclicSlotsPerPort> copy;
  std::lock_guard lock(s.cyclicLocks[port]);
  for (int j = 0; j < kCyclicSlotsPerPort; ++j) {
    const CyclicSlot& c = s.cyclicSlots[port][j];
    copy[j].active = c.active != 0;
    // Inactive slots keep default msg and period; the sending loop looks at active alone.
    if (!copy[j].active) continue;
    copy[j].msg = c.msg;
    copy[j].periodMs = c.periodMs;
  }
  return copy;
}

void MoveSlotRowsUp(int port, int deletedRow) {
  ProgramState& s = state();
  std::lock_guard lock(s.cyclicLocks[port]);
  // Only active slots below the deleted row move. With row 3 deleted, a slot on row 5 becomes row
  // 4, and one on row 3 keeps 3.
  for (CyclicSlot& c : s.cyclicSlots[port])
    if (c.active && c.row > deletedRow) c.row = static_cast<uint8_t>(c.row - 1);
}

}  // namespace korvane
