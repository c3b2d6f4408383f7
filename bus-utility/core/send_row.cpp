/*
 * Turns the send-list edit row into normalised row cells and into the CanPacket that Send
 * transmits. storeEditRow decides mode and RTR from the texts, searching for '2' and 'Y'.
 * buildFrame decides them from the selection indexes. Both mask the identifier to 11 or 29 bits
 * and keep the length to 0..8.
 */
#include "bus-utility/core/send_row.h"

#include <cstdio>

#include "bus-utility/core/number_reading.h"

namespace korvane {

std::string rowNumberText(int row) {
  char text[16];
  // Row 0 gives "01".
  std::snprintf(text, sizeof text, "%02d", row + 1);
  return text;
}

std::string hexText(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%X", value);
  return text;
}

// A length beyond 8 would index past the eight data fields; it is held to the frame's limit.
int lengthOf(const std::string& text) {
  const int32_t n = readDec(text);
  // For example -3 gives 0, 12 gives 8 and 5 stays 5.
  return n < 0 ? 0 : n > 8 ? 8 : n;
}

std::string storeEditRow(const EditRow& edit, RowCells& cells) {
  // Any '2' in the mode text, as in "29-bit ID", selects the extended form.
  const bool extended = edit.modeText.find('2') != std::string::npos;
  cells[kColMode] = extended ? "29-bit ID" : "11-bit ID";
  // A standard ID typed as 1234 keeps 0x1234 & 0x7FF = 0x234.
  const uint32_t id = readHexBits(edit.idText) & (extended ? kExtIdMask : kStdIdMask);
  cells[kColId] = hexText(id);
  const bool remote = edit.rtrText.find('Y') != std::string::npos;
  cells[kColRtr] = remote ? "Y" : "N";
  const int length = lengthOf(edit.dlenText);
  cells[kColLen] = hexText(static_cast<uint32_t>(length));
  // A remote frame writes no data cells, and only the first `length` data cells are rewritten.
  if (!remote)
    for (int i = 0; i < length; ++i) cells[kColData0 + i] = hexText(readHexBits(edit.dataText[i]));
  cells[kColTimer] = std::to_string(readDec(edit.timerText));
  return cells[kColId];
}

CanPacket buildFrame(const EditRow& edit) {
  CanPacket frame{};
  const bool extended = edit.modeIndex != 0;
  frame.mode = extended ? 1 : 0;
  frame.id = readHexBits(edit.idText) & (extended ? kExtIdMask : kStdIdMask);
  frame.rtr = edit.rtrIndex != 0 ? 1 : 0;
  // The selection index is clamped like lengthOf, e.g. 9 becomes 8.
  frame.dlc = static_cast<uint8_t>(edit.dlenIndex < 0   ? 0
                                   : edit.dlenIndex > 8 ? 8
                                                        : edit.dlenIndex);
  if (!frame.rtr)
    for (int i = 0; i < frame.dlc; ++i)
      frame.data[i] = static_cast<uint8_t>(readHexBits(edit.dataText[i]));
  return frame;
}

int32_t timerValue(const EditRow& edit) { return readDec(edit.timerText); }

}  // namespace korvane
