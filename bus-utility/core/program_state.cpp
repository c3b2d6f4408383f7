/*
 * Owns the program's single ProgramState and the two ways of resetting it. resetToProgramStart
 * clears everything, board table and rings included, while initForMainDialog resets only part of
 * the state and sets default port settings. Both share clearTables for the per-port rule, filter
 * and counter tables. The file also maps byte formats to and from their printf texts and answers
 * model-family questions by name.
 */
#include "bus-utility/core/program_state.h"

#include <memory>

#include "bus-utility/core/model_table.h"

namespace korvane {

// The static unique_ptr builds the state on first call and destroys it at program exit.
ProgramState& state() {
  // On the heap: the eight rings alone are 1.2 MB.
  static const std::unique_ptr<ProgramState> instance = std::make_unique<ProgramState>();
  return *instance;
}

const char* formatText(ByteFormat f) {
  switch (f) {
    case ByteFormat::Decimal: return "%d";
    case ByteFormat::Char: return "%c";
    case ByteFormat::Hex: break;
  }
  return "%02X";
}

bool formatFromText(const std::string& text, ByteFormat* out) {
  // The texts double as stored names: "%02X", "%d" and "%c" map back to Hex, Decimal and Char. Any
  // other text returns false and leaves *out untouched.
  for (ByteFormat f : {ByteFormat::Hex, ByteFormat::Decimal, ByteFormat::Char}) {
    if (text == formatText(f)) {
      *out = f;
      return true;
    }
  }
  return false;
}

static void clearTables(ProgramState& s) {
  for (int p = 0; p < kMaxPorts; ++p) {
    s.dataFormats[p].count = 0;
    for (auto& id : s.dataFormats[p].id) id = 0;
    for (auto& rule : s.dataFormats[p].format)
      for (auto& f : rule) f = static_cast<uint8_t>(ByteFormat::Hex);
    s.idFilters[p].count = 0;
    for (auto& id : s.idFilters[p].id) id = 0;
    s.idFilterType[p] = 0;
    for (auto& r : s.rowRunning[p]) r = 0;
    s.cyclicCount[p] = 0;
    s.rxRunning[p] = 0;
    s.portEnabled[p] = 0;
    s.rxRowCount[p] = 0;
  }
}

void resetToProgramStart(ProgramState& s) {
  for (auto& e : s.boardTable) e = BoardEntry{};
  s.kbxBoardCount = s.tq500Count = s.wzl500Count = s.hrb500Count = 0;
  s.selectedBoard = 0;
  s.boardOpen = 0;
  s.portConfig = {};
  s.currentPort = 0;
  clearTables(s);
  for (auto& port : s.cyclicSlots)
    for (auto& slot : port) {
      slot.active = 0;
      slot.msg = CanPacket{};
      slot.row = 0;
      slot.periodMs = 0;
    }
  s.cardCyclicHandle = {};
  for (int p = 0; p < kMaxPorts; ++p) {
    s.autoScroll[p] = 0;
    s.clearRequest[p] = 0;
    s.rings[p].writeIndex = 0;
    s.rings[p].readIndex = 0;
  }
  s.ticksPerSecond = 0.0;
  s.gridSortDirection = {};
  s.openConfigOnFirstPaint = 1;
  s.workerStopRequest = false;
}

// Unlike resetToProgramStart, this keeps the board table, the rings and the cyclic slots' messages
// and rows; selectedBoard becomes kNone rather than 0.
void initForMainDialog(ProgramState& s) {
  s.boardOpen = 0;
  s.currentPort = 0;
  s.selectedBoard = kNone;
  clearTables(s);
  for (auto& c : s.portConfig) {
    c.accCode = 0x00000000;
    c.accMask = 0xFFFFFFFF;
    c.baudIndex = 4;  // 125K
  }
  for (auto& port : s.cyclicSlots)
    for (auto& slot : port) {
      slot.active = 0;
      slot.periodMs = 0;
    }
}

int selectedBoardPortCount(const ProgramState& s) {
  // A selection at or past kMaxBoards gives 0 ports instead of reading past boardTable, and a
  // count above kMaxPorts is capped.
  if (s.selectedBoard >= kMaxBoards) return 0;
  const int n = s.boardTable[s.selectedBoard].portCount;
  return n < kMaxPorts ? n : kMaxPorts;
}

bool isPlainModel(const std::string& modelName) {
  // Looked up by model name, so an unknown name is neither plain nor card.
  const ModelInfo* m = findModelByName(modelName);
  return m && m->family == ModelFamily::Plain;
}

bool isCardModel(const std::string& modelName) {
  const ModelInfo* m = findModelByName(modelName);
  return m && m->family == ModelFamily::Card;
}

}  // namespace korvane
