// Which plain boards exist, from the setting.
//
// The setting is $TQ500_VARNKBX_BOARDS when set (also when empty), else the file varnkbx.conf in
// the runtime directory, else one two-port board (0xC200) with both ports on bus "can0".
// One board per line (';' also ends a board in the variable): the model code in hex, then the bus
// of each port, separated by blanks or commas; '#' starts a comment. Ports without a bus use
// "can0". A model code outside the plain models gets as many ports as buses are named (at least 1,
// at most 8).
// Lines that cannot be used are skipped with a note to the debugger output.
//
//   # board 0: four ports, two buses
//   0xC400 can0 can0 can1 can1
//   C100 lab
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varnkbx {

struct BoardSpec {
  uint16_t modelCode = 0;
  std::vector<std::string> portBuses;  // one per port
};

constexpr size_t kMaxBoards = 255;
constexpr size_t kMaxPlainPorts = 8;  // the most any plain model has

// Ports of a plain model code, 0 for a code that is not one.
unsigned plainModelPorts(uint16_t modelCode);

// Parses the setting text; complaints about skipped lines go to `notes`.
std::vector<BoardSpec> parseBoardSet(std::string_view text, std::vector<std::string>* notes);

// Reads the setting as described above.
std::vector<BoardSpec> loadBoardSet();

}  // namespace varnkbx
