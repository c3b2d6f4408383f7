// What the waiter slots of a bus say about the nodes asleep on it, as the tests read them.
#pragma once
#include <cstdint>

#include "simulation/bus_memory.h"

namespace simtest {

// The slot of a node asleep for frames of that bit rate, or null while none is.
inline const sim::WaiterSlot* sleeperFor(sim::BusMapping& bus, uint32_t bitrate) {
  const sim::WaiterSlot* slots = bus.waiters();
  for (uint32_t i = 0; slots && i < sim::kWaiterSlots; ++i)
    if (slots[i].owner.load() != 0 && slots[i].sleepingFor.load() == (sim::kSleeping | bitrate)) return &slots[i];
  return nullptr;
}

}  // namespace simtest
