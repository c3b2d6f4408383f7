// The card's byte layouts of a frame (the controller's transmit buffer) and of a received record.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "simulation/virtual_bus.h"

namespace sim::card {

// Frame bytes as the PC writes them (3 + dlc or 5 + dlc bytes; at most 13 are looked at).
// The remote bit inside the identifier bytes is not looked at: the info byte decides.
BusFrame decodeCardFrame(const uint8_t bytes[13]);

// 21-byte record: the frame bytes as the controller stores them, then the time stamp in units of
// 0.1 ms, high word and low word, little-endian.
std::array<uint8_t, 21> encodeRxRecord(const BusFrame& frame, uint64_t timestamp);

}  // namespace sim::card
