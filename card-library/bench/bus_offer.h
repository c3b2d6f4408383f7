// A sender on the virtual bus as on a real one at a given rate: one frame every 1 / rate. A sender
// that was held up (a busy or virtual machine stops a thread for milliseconds at times) goes on at
// the rate from where it is, as the bus would have stayed idle meanwhile and carries no more after,
// instead of putting the frames it owes on the bus at once; lateness below kSlip (a timer that
// wakes the thread late) is made up over the next frames.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "simulation/virtual_bus.h"

namespace bench {

// Lateness from which the sender counts as held up: the schedule moves on by it.
constexpr double kSlipMs = 0.5;

// How the sender's wake-ups fall. A reader that sleeps on the bus pays a wake-up per frame when
// frames come one at a time, and one per pair when they come two at a time, so its CPU per frame
// depends on this; a reader that polls does not.
enum class Spacing {
  kExact,  // each frame at its own deadline (timer slack 1 ns)
  kGen,    // as `canbus gen` sleeps, with the process's timer slack (50 us unless changed): at
           // 21,277 frames/s, 47 us apart, a late wake-up often sends two frames back to back
};

// "exact" or "gen"; nothing for anything else.
std::optional<Spacing> spacingNamed(const std::string& name);
const char* spacingName(Spacing s);
// A phrase for the figures: how the frames were spaced.
const char* spacingText(Spacing s);

struct Offering {
  uint64_t sent = 0, refused = 0;
  uint64_t wakeUps = 0;    // sleeps to a deadline; the frames sent between two of them went out together
  uint64_t slips = 0;      // times the sender was held up
  double slippedMs = 0;    // by how much in all
  double maxLateMs = 0;    // the longest hold-up
  double seconds = 0;
  // Frames sent for each wake-up: 1 when every frame had its own.
  double framesPerWakeUp() const { return wakeUps ? double(sent + refused) / double(wakeUps) : 0; }
};

// Offers `count` frames; `fill` sets frame i's contents.
Offering offerFrames(sim::BusNode& node, double rate, uint64_t count, Spacing spacing,
                     const std::function<void(uint64_t, sim::BusFrame&)>& fill);

}  // namespace bench
