/*
 * Builds the file names and text lines of the per-port reception CSV files.
 */
#include "bus-utility/core/reception_list.h"

#include <cstdio>

namespace korvane {

std::string receptionFileName(const std::string& chosenPath, int port) {
  // Four characters, not bytes: a UTF-8 path loses whole characters.
  size_t end = chosenPath.size();
  // Each step drops one byte, then every UTF-8 continuation byte (10xxxxxx) before it, so a
  // character of up to four bytes goes whole; a path of four characters or fewer leaves only the
  // ending.
  for (int dropped = 0; dropped < 4 && end > 0; ++dropped) {
    --end;
    while (end > 0 && (static_cast<unsigned char>(chosenPath[end]) & 0xC0) == 0x80) --end;
  }
  char ending[32];
  // Port 0 gives "_Port01.csv".
  std::snprintf(ending, sizeof ending, "_Port%02d.csv", port + 1);
  return chosenPath.substr(0, end) + ending;
}

std::string receptionLine(const std::array<std::string, kReceptionFields>& cells) {
  std::string line;
  for (int i = 0; i < kReceptionFields - 1; ++i) {
    line += cells[i].empty() ? "0" : cells[i];
    line += ',';
  }
  // The last field gets no trailing comma and is written even when empty.
  line += cells[kReceptionFields - 1];
  line += "\r\n";
  return line;
}

}  // namespace korvane
