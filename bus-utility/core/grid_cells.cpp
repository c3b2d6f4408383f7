/*
 * Turns one received frame into the 14 texts of a grid row, looking up the identifier's display
 * rule to choose how each data byte is written. Another thread may edit the rule table meanwhile,
 * so its count is loaded atomically and clamped before use.
 */
#include "bus-utility/core/grid_cells.h"

#include <cstdio>

namespace korvane {

int FindFormatRule(const DataFormatTable& rules, uint32_t id) {
  // The Data Format dialog edits the table in place; a count beyond it is never trusted.
  unsigned k = rules.count.load(std::memory_order_acquire);
  if (k > kMaxRules) k = kMaxRules;
  while (k != 0 && rules.id[k - 1].load(std::memory_order_relaxed) != id) --k;
  return static_cast<int>(k) - 1;
}

namespace {

template <size_t N>
void put(std::array<char, N>& cell, const char* text) {
  std::snprintf(cell.data(), N, "%s", text);
}

void putByte(std::array<char, kCellBytes>& cell, ByteFormat format, uint8_t byte) {
  // A code outside the three named formats matches no case and is written as two hex digits.
  switch (format) {
    case ByteFormat::Decimal: std::snprintf(cell.data(), cell.size(), "%d", byte); return;
    case ByteFormat::Char: std::snprintf(cell.data(), cell.size(), "%c", byte); return;
    case ByteFormat::Hex: break;
  }
  std::snprintf(cell.data(), cell.size(), "%02X", byte);
}

}  // namespace

void FormatGridCells(const CanPacket& frame, uint32_t rowNo, const DataFormatTable& rules,
                     double ticksPerSecond, GridRowUpdate& out) {
  auto& c = out.cells;
  std::snprintf(c[0].data(), kCellBytes, "%lu", static_cast<unsigned long>(rowNo));
  put(c[1], frame.mode != 0 ? "29-bit ID" : "11-bit ID");
  std::snprintf(c[2].data(), kCellBytes, "%X", frame.id);
  put(c[3], frame.rtr != 0 ? "Y" : "N");
  std::snprintf(c[4].data(), kCellBytes, "%X", frame.dlc);
  // A length above 8 fills the eight data cells there are.
  const int shown = frame.rtr != 0 ? 0 : (frame.dlc > 8 ? 8 : frame.dlc);
  const int rule = FindFormatRule(rules, frame.id);
  for (int i = 0; i < 8; ++i) {
    auto& cell = c[5 + i];
    if (i >= shown) {
      cell[0] = '\0';
      continue;
    }
    uint8_t code = rule < 0 ? 0 : rules.format[rule][i].load(std::memory_order_relaxed);
    putByte(cell, static_cast<ByteFormat>(code), frame.data[i]);
  }
  // Ticks divided by ticks per second: 1500000 ticks at 1000000 per second gives "1.500000".
  std::snprintf(c[13].data(), kCellBytes, "%f",
                static_cast<double>(frame.timeStamp) / ticksPerSecond);
}

}  // namespace korvane
