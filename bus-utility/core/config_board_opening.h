// Opening the board a configuration file names: finding it in the last listing, binding its
// family's library and opening it with the file's port set-up. Messages come back as texts; the
// caller shows them and closes the board again where told to.
#pragma once
#include <cstdint>
#include <string>

#include "bus-utility/core/config_file.h"

namespace korvane {

// The board table index of the file's board, or -1: a plain board by its index below
// kbxBoardCount, a card as the first listed card with that switch number.
int findBoardForFile(const ProgramState& s, const std::string& modelName, uint8_t boardNo);

// The library of the family, when the last listing found it, bound again. Empty on success, else
// "Can't find dll file or CAN card!" or "Load dll file faile!".
std::string bindLibraryForFile(bool card);

struct FileOpeningOutcome {
  std::string message;      // empty: the board is open and selectedBoard is `boardIndex`
  bool closeAgain = false;  // the board was activated: StopBoard it and clear boardOpen
};

// ActiveBoard; for a plain board InstallIrq at once; then Init and Config (and ticksPerSecond,
// and for a plain board EnableRxIrq) for each port the working copy enables.
FileOpeningOutcome openBoardForFile(ProgramState& s, const ConfigSetup& copy, int boardIndex);

}  // namespace korvane
