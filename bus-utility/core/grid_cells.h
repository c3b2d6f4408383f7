// The texts of one receive-grid row, made from a received frame.
#pragma once
#include <cstdint>

#include "bus-utility/core/grid_row.h"
#include "bus-utility/core/program_state.h"

namespace korvane {

// Index of the display rule that formats identifier `id`: the last rule of the table with that
// identifier (the frame's mode is not compared); -1 when none matches.
int FindFormatRule(const DataFormatTable& rules, uint32_t id);

// Fills the 14 cells of row `rowNo`: number, mode, identifier, RTR, length, the data bytes by
// the matching rule (two hexadecimal digits without one; none for a remote frame) and the time
// stamp in seconds.
void FormatGridCells(const CanPacket& frame, uint32_t rowNo, const DataFormatTable& rules,
                     double ticksPerSecond, GridRowUpdate& out);

}  // namespace korvane
