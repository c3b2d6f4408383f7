// The reception list files: one CSV file per port, named after the chosen path.
#pragma once
#include <array>
#include <string>

namespace korvane {

constexpr int kReceptionFields = 13;  // grid columns 1..13

// The chosen path without its last four characters, then "_Port%02d.csv" (port counted from 0).
// Built at whatever length the path has.
std::string receptionFileName(const std::string& chosenPath, int port);

// One line: fields 1..12 each followed by a comma (an empty one written as "0"), field 13 as it
// is, then CR LF.
std::string receptionLine(const std::array<std::string, kReceptionFields>& cells);

}  // namespace korvane
