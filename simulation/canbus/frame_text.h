// Frames in the candump line notation: "123#11223344", "1ABCDEF0#", "123#R", "123#R4".
// One to three identifier digits name an 11-bit identifier, four to eight a 29-bit one.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "simulation/virtual_bus.h"

namespace canbus {

// False with a reason in *error (frame untouched in meaning) when the text is not a valid frame.
bool parseFrame(std::string_view text, sim::BusFrame& frame, std::string* error);

// 11-bit identifiers as three digits, 29-bit ones as eight, data in upper-case hex.
std::string formatFrame(const sim::BusFrame& frame);

}  // namespace canbus
