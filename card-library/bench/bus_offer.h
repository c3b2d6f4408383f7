// A sender on the virtual bus as on a real one at a given rate: one frame every 1 / rate. A sender
// that was held up (a busy or virtual machine stops a thread for milliseconds at times) goes on at
// the rate from where it is, as the bus would have stayed idle meanwhile and carries no more after,
// instead of putting the frames it owes on the bus at once; lateness below kSlip (a timer that
// wakes the thread late) is made up over the next frames.
#pragma once
#include <cstdint>
#include <functional>

#include "simulation/virtual_bus.h"

namespace bench {

// Lateness from which the sender counts as held up: the schedule moves on by it.
constexpr double kSlipMs = 0.5;

struct Offering {
  uint64_t sent = 0, refused = 0;
  uint64_t slips = 0;      // times the sender was held up
  double slippedMs = 0;    // by how much in all
  double maxLateMs = 0;    // the longest hold-up
  double seconds = 0;
};

// Offers `count` frames; `fill` sets frame i's contents.
Offering offerFrames(sim::BusNode& node, double rate, uint64_t count,
                     const std::function<void(uint64_t, sim::BusFrame&)>& fill);

}  // namespace bench
