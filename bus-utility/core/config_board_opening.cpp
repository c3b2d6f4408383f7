/*
 * Opens the board named by a loaded configuration file. findBoardForFile maps the file's model and
 * board number to a board table index from the last listing. bindLibraryForFile binds that
 * family's library again. openBoardForFile calls the functions in bindings(), so it expects that
 * family's entry points to be bound. It activates the board and then sets up each enabled port in
 * turn.
 */
#include "bus-utility/core/config_board_opening.h"

#include <cstdio>

#include "bus-utility/core/library_bindings.h"

namespace korvane {

namespace {
std::string withCode(const char* format, uint16_t code) {
  char text[96];
  // The format takes a single %d, and the code is widened to int to match it.
  std::snprintf(text, sizeof text, format, static_cast<int>(code));
  return text;
}
}  // namespace

int findBoardForFile(const ProgramState& s, const std::string& modelName, uint8_t boardNo) {
  // A plain board's table index equals its board number. With kbxBoardCount 2, board number 1
  // gives 1 and board number 2 gives -1.
  if (isPlainModel(modelName)) return boardNo < s.kbxBoardCount ? boardNo : -1;
  if (isCardModel(modelName)) {
    // Cards are scanned from the first card slot, and the first card with a matching switch number
    // wins.
    for (int i = 0; i < s.tq500Count; ++i) {
      const int entry = s.kbxBoardCount + i;
      if (entry >= kMaxBoards) break;
      if (s.boardTable[entry].boardNo == boardNo) return entry;
    }
  }
  return -1;
}

std::string bindLibraryForFile(bool card) {
  LibraryBindings& b = bindings();
  // The found flags come from the last ListBoards, not from a fresh load.
  if (!(card ? b.tq500Found : b.kbxFound)) return "Can't find dll file or CAN card!";
  if (!(card ? BindTq500Library() : BindKbxLibrary())) return "Load dll file faile!";
  return {};
}

FileOpeningOutcome openBoardForFile(ProgramState& s, const ConfigSetup& copy, int boardIndex) {
  LibraryBindings& b = bindings();
  const BoardEntry& entry = s.boardTable[boardIndex];
  // Every library call uses the file's board number, not a number taken from the table entry.
  const uint8_t board = copy.boardNo;
  const bool plain = isPlainModel(copy.modelName);
  FileOpeningOutcome out;

  if (const uint16_t r = b.ActiveBoard(board); r != 0) {
    out.message = withCode("CAN active board error, error code = %d", r);
    return out;
  }
  // Once the board is active, any later failure reports closeAgain so the caller stops the board.
  s.boardOpen = 1;
  out.closeAgain = true;
  if (plain) {
    if (const uint16_t r = b.InstallIrq(board); r != 0) {
      out.message = withCode("CAN configuration error, error code = %d", r);
      return out;
    }
  }
  // The port count comes from the listed entry. Port numbers passed to the library are 1-based.
  for (int p = 0; p < entry.portCount && p < kMaxPorts; ++p) {
    const ConfigPort& port = copy.ports[p];
    if (!port.enabled) continue;
    const uint8_t number = static_cast<uint8_t>(p + 1);
    if (const uint16_t r = b.Init(board, number); r != 0) {
      out.message = withCode("CAN port initialize error, error code = %d", r);
      return out;
    }
    if (const uint16_t r = b.Config(board, number, &port.config); r != 0) {
      out.message = withCode("CAN configuration error, error code = %d", r);
      return out;
    }
    if (!plain) {
      // Cards use a fixed 10000 ticks per second, while plain boards ask the library. This is set
      // for each enabled port, so the last one wins, and it is left unchanged when no port is
      // enabled.
      s.ticksPerSecond = 10000.0;
      continue;
    }
    s.ticksPerSecond = static_cast<double>(b.GetSystemFreq());
    if (const uint16_t r = b.EnableRxIrq(board, number); r != 0) {
      out.message = withCode("CAN configuration error, error code = %d", r);
      return out;
    }
  }
  // selectedBoard changes only when every port has opened.
  s.selectedBoard = static_cast<uint8_t>(boardIndex);
  out.closeAgain = false;
  return out;
}

}  // namespace korvane
