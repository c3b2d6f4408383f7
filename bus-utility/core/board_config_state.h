// The board configuration dialog's working state. It lives as long as the program, so a run of
// the dialog starts from what the previous run left.
#pragma once
#include <array>
#include <cstdint>

#include "bus-utility/core/program_state.h"
#include "can_records.h"

namespace korvane {

struct BoardConfigState {
  uint8_t cfgBoardWasOpen = 0;  // a board was open when the dialog opened
  uint8_t cfgBoardIndex = 0;    // board table index of the chosen board
  uint8_t cfgShownPort = 0;     // port whose values the edits show
  std::array<uint8_t, kMaxPorts> cfgPortEnabled{};
  std::array<PortConfig, kMaxPorts> cfgPortConfig{};
  // The last listing did not complete: the board list is empty, nothing can be opened.
  bool listingFailed = false;
};

BoardConfigState& boardConfigState();

// Byte i (0..3) of a 32-bit acceptance field, as the board keeps it in memory.
uint8_t fieldByte(uint32_t value, int i);
// The field with byte i replaced.
uint32_t withFieldByte(uint32_t value, int i, uint8_t byte);

}  // namespace korvane
