// The firmware update dialog's program-wide working state, one instance beside ProgramState.
// While the dialog runs, ProgramState::boardOpen says whether it holds the card
// updSwitchNo[updCardIndex].
#pragma once
#include <array>
#include <cstdint>

#include "can_records.h"

namespace korvane {

struct FirmwareUpdateState {
  uint8_t updCardIndex = 0;         // card list entry held or last tried
  uint8_t updMainBoardWasOpen = 0;  // boardOpen when the dialog started
  std::array<uint8_t, 256> updSwitchNo{};  // switch number of every listed card, in list order
  FirmwareInfo updFirmwareInfo{};   // the description last read from the held card
};

FirmwareUpdateState& updateState();

}  // namespace korvane
