// The software identifier filter of one port.
#pragma once
#include <cstdint>

#include "bus-utility/core/program_state.h"

namespace korvane {

// Whether a frame with identifier `id` passes: with filterType "To Pass" (not 0) only listed
// identifiers pass, with "Un Pass" (0) only unlisted ones. The whole 32-bit identifier is
// compared; the frame's mode is not.
bool PassesIdFilter(const IdFilterTable& filters, uint8_t filterType, uint32_t id);

}  // namespace korvane
