/*
 * Builds the configuration file's text and reads send-list rows back from grid cells.
 * formatConfiguration writes the board name and number, then one block per port through
 * appendPort, then [END]. appendLine formats each line into a fixed buffer and ends it with CR LF.
 * A port block holds the baud setting, the acceptance code and mask byte by byte, the send rows,
 * the display rules as format digits, and the filter list.
 */
#include "bus-utility/core/config_file_writer.h"

#include <cstdarg>
#include <cstdio>

#include "bus-utility/core/number_reading.h"

namespace korvane {

namespace {

void appendLine(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Each line is cut to 159 characters. vsnprintf returns the untruncated length, so a result of 200
// appends only the 159 bytes the buffer holds. A negative result appends no text, but the CR LF
// still goes out.
void appendLine(std::string& out, const char* format, ...) {
  char line[160];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n > 0) out.append(line, static_cast<size_t>(n) < sizeof line ? n : sizeof line - 1);
  out += "\r\n";
}

void appendPort(std::string& out, int port, const ConfigPort& p) {
  appendLine(out, "[Port No.]");
  // Ports are numbered from 1 in the file, so index 0 is written as "1".
  appendLine(out, "%d", port + 1);
  appendLine(out, "[Baud Rate]");
  // A disabled port writes "N" in place of its baud index and the two timing bytes.
  if (p.enabled)
    appendLine(out, "%d:%02X,%02X", p.config.baudIndex, p.config.bt0, p.config.bt1);
  else
    appendLine(out, "N");
  appendLine(out, "[ACC & ACM]");
  // The code and mask go out least significant byte first: code 0x12345678 is written as
  // ACC:78,56,34,12.
  const uint32_t code = p.config.accCode, mask = p.config.accMask;
  appendLine(out, "ACC:%02X,%02X,%02X,%02X", code & 0xFF, (code >> 8) & 0xFF, (code >> 16) & 0xFF,
             code >> 24);
  appendLine(out, "ACM:%02X,%02X,%02X,%02X", mask & 0xFF, (mask >> 8) & 0xFF, (mask >> 16) & 0xFF,
             mask >> 24);
  appendLine(out, "[Send Data]");
  for (const ConfigSendRow& r : p.rows) {
    const auto& d = r.data;
    appendLine(out, "%X,%X,%X,%X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%u", r.mode, r.id, r.rtr,
               r.length, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7],
               static_cast<uint32_t>(r.timer));
  }
  appendLine(out, "[Data Format]");
  // Each rule's eight formats become digits through formatDigit, so Hex shows as 0.
  for (const ConfigRule& rule : p.rules) {
    const auto& f = rule.format;
    appendLine(out, "%X,%d,%d,%d,%d,%d,%d,%d,%d", rule.id, formatDigit(f[0]), formatDigit(f[1]),
               formatDigit(f[2]), formatDigit(f[3]), formatDigit(f[4]), formatDigit(f[5]),
               formatDigit(f[6]), formatDigit(f[7]));
  }
  appendLine(out, "[ID Filter]");
  appendLine(out, "Filter Type:%d", p.filterType);
  // With no filter identifiers, the section ends after its Filter Type line.
  for (uint32_t id : p.filterIds) appendLine(out, "%X", id);
}

}  // namespace

// Hex, and any value outside the three enumerators, falls through the switch to 0.
int formatDigit(ByteFormat f) {
  switch (f) {
    case ByteFormat::Decimal: return 1;
    case ByteFormat::Char: return 2;
    case ByteFormat::Hex: break;
  }
  return 0;
}

std::string formatConfiguration(const ConfigSetup& setup) {
  std::string out;
  // Reserving the file's maximum size up front keeps the appends from reallocating.
  out.reserve(kMaxConfigFileBytes);
  appendLine(out, "[Board Name]");
  appendLine(out, "%s", setup.modelName.c_str());
  appendLine(out, "[Board No.]");
  appendLine(out, "%d", setup.boardNo);
  for (size_t p = 0; p < setup.ports.size(); ++p) appendPort(out, static_cast<int>(p), setup.ports[p]);
  appendLine(out, "[END]");
  return out;
}

ConfigSendRow sendRowFromCells(const RowCells& cells) {
  ConfigSendRow row;
  row.mode = cells[kColMode].find('1') != std::string::npos ? 0 : 1;
  row.id = readHexBits(cells[kColId]);
  row.rtr = cells[kColRtr].find('N') != std::string::npos ? 0 : 1;
  row.length = static_cast<uint8_t>(readHexBits(cells[kColLen]));
  // The eight data cells follow kColData0 in order; each keeps only the low byte of its value.
  for (int i = 0; i < 8; ++i) row.data[i] = static_cast<uint8_t>(readHexBits(cells[kColData0 + i]));
  row.timer = readDec(cells[kColTimer]);
  return row;
}

}  // namespace korvane
