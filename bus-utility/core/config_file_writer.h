// The configuration file's text: CR LF after every line, upper-case hexadecimal without prefix.
#pragma once
#include <string>

#include "bus-utility/core/config_file.h"
#include "bus-utility/core/send_row.h"

namespace korvane {

std::string formatConfiguration(const ConfigSetup& setup);

// A send-list row as the file holds it: mode 0 when the Mode cell contains '1', RTR 0 when its
// cell contains 'N', ID, Len and data cells read as hexadecimal, Timer as decimal; the length and
// data bytes keep their low byte, as a frame does.
ConfigSendRow sendRowFromCells(const RowCells& cells);

// The digit a byte format has in the file: 1 decimal, 2 character, 0 hexadecimal.
int formatDigit(ByteFormat f);

}  // namespace korvane
