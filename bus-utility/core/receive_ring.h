// Index arithmetic of a ReceiveRing: both indexes wrap from kRingSlots - 1 to 0.
#pragma once
#include <cstdint>

#include "bus-utility/core/program_state.h"

namespace korvane {

inline uint32_t nextRingIndex(uint32_t index) {
  return index + 1 >= static_cast<uint32_t>(kRingSlots) ? 0 : index + 1;
}

// Frames waiting between a read index and a write index.
inline uint32_t ringCount(uint32_t writeIndex, uint32_t readIndex) {
  return writeIndex >= readIndex ? writeIndex - readIndex : writeIndex + kRingSlots - readIndex;
}

// Keeps the frame just received into the slot at *writeIndex by moving the write index on,
// unless that would meet readIndex (the ring is full); false when the frame is dropped.
inline bool commitRingSlot(uint32_t* writeIndex, uint32_t readIndex) {
  const uint32_t next = nextRingIndex(*writeIndex);
  if (next == readIndex) return false;
  *writeIndex = next;
  return true;
}

}  // namespace korvane
