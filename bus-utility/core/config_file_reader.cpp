/*
 * Parses configuration text into a working copy. The head must hold a known Plain or Card model
 * name and a board number. After that, sections follow in a fixed cycle: Port No., Baud Rate, ACC
 * & ACM, Send Data, Data Format, ID Filter, then Port No. again. Each section's content runs from
 * its header to the next expected header. Parser keeps the current port between sections, so every
 * later section writes into the port that the last Port No. section chose. The final ID Filter
 * section ends at "[END]".
 */
#include "bus-utility/core/config_file_reader.h"

#include <cstdio>

#include "bus-utility/core/model_table.h"
#include "bus-utility/core/number_reading.h"
#include "platform/disk_file.h"

namespace korvane {

namespace {

using sv = std::string_view;
constexpr size_t npos = sv::npos;
constexpr sv kCrLf = "\r\n";

// The order of this enum is the order of the section cycle, and kHeaders is indexed by it.
enum Section { kPortNo, kBaudRate, kAccAcm, kSendData, kDataFormat, kIdFilter, kSections };
constexpr sv kHeaders[kSections] = {"[Port No.]\r\n",  "[Baud Rate]\r\n",   "[ACC & ACM]\r\n",
                                    "[Send Data]\r\n", "[Data Format]\r\n", "[ID Filter]\r\n"};

// Keeps the low 8 bits, so 300 becomes 44.
uint8_t lowByte(int32_t v) { return static_cast<uint8_t>(v); }

// Splits `line` at its first N - 1 commas into N fields; false when a comma is missing.
template <size_t N>
bool splitFields(sv line, std::array<sv, N>& fields) {
  // The last field keeps any further commas: for N = 2, "1,2,3" gives "1" and "2,3".
  size_t start = 0;
  for (size_t i = 0; i + 1 < N; ++i) {
    const size_t comma = line.find(',', start);
    if (comma == npos) return false;
    fields[i] = line.substr(start, comma - start);
    start = comma + 1;
  }
  fields[N - 1] = line.substr(start);
  return true;
}

enum class Line { Entry, Consumed, Bad };

// Walks the lines of a list section: it ends at a line that begins with '[' or at the content's
// end; after `limit` entries the remaining lines are skipped unread. False at a malformed line.
template <typename Take>
bool forEachListLine(sv content, size_t limit, Take take) {
  size_t pos = 0, entries = 0;
  // Section content never contains the next header, so a line starting with '[' here ends the list
  // early. A line without CRLF is malformed.
  while (pos < content.size() && content[pos] != '[' && entries < limit) {
    const size_t end = content.find(kCrLf, pos);
    if (end == npos) return false;
    const Line l = take(content.substr(pos, end - pos));
    if (l == Line::Bad) return false;
    // Consumed lines do not count toward the limit.
    if (l == Line::Entry) ++entries;
    pos = end + kCrLf.size();
  }
  return true;
}

class Parser {
 public:
  Parser(const ModelInfo& model, ConfigSetup& copy) : model_(model), copy_(copy) {}

  ConfigError section(Section s, sv content) {
    switch (s) {
      case kPortNo: return portNo(content);
      case kBaudRate: return baudRate(content);
      case kAccAcm: return accAcm(content);
      case kSendData: return sendData(content);
      case kDataFormat: return dataFormat(content);
      case kIdFilter: return idFilter(content);
      case kSections: break;
    }
    return ConfigError::None;
  }

 private:
  ConfigPort& port() { return copy_.ports[port_]; }

  ConfigError portNo(sv content) {
    // Only the first line is read; anything after it up to the next header is ignored.
    const size_t end = content.find(kCrLf);
    if (end == npos) return ConfigError::PortNoFormat;
    const sv line = content.substr(0, end);
    if (!line.empty() && line[0] == '[') return ConfigError::PortNumbers;
    const int32_t n = readDec(line);
    // The port number must be between 1 and the model's port count. For example, "3" selects port
    // index 2.
    if (n < 1 || n > model_.portCount) return ConfigError::PortNumbers;
    port_ = n - 1;
    return ConfigError::None;
  }

  ConfigError baudRate(sv content) {
    // Content starting with 'N' disables the port. Anything else enables it, in the form
    // "index:bt0,bt1" with a decimal index and hex timing bytes.
    if (!content.empty() && content[0] == '[') return ConfigError::BaudRateFormat;
    if (!content.empty() && content[0] == 'N') {
      port().enabled = false;
      return ConfigError::None;
    }
    port().enabled = true;
    const size_t colon = content.find(':');
    if (colon == npos) return ConfigError::BaudRateFormat;
    const size_t comma = content.find(',', colon + 1);
    if (comma == npos) return ConfigError::BaudRateFormat;
    const size_t end = content.find(kCrLf, comma + 1);
    if (end == npos) return ConfigError::BaudRateFormat;
    PortConfig& c = port().config;
    c.baudIndex = lowByte(readDec(content.substr(0, colon)));
    c.bt0 = lowByte(readHex(content.substr(colon + 1, comma - colon - 1)));
    c.bt1 = lowByte(readHex(content.substr(comma + 1, end - comma - 1)));
    return ConfigError::None;
  }

  // "ACC:11,22,33,44" into the four bytes of a 32-bit value, least significant first.
  static bool accLine(sv line, sv prefix, uint32_t* value) {
    // A '[' anywhere in the line rejects it, and the text before the colon must equal the prefix
    // exactly.
    if (line.find('[') != npos) return false;
    const size_t colon = line.find(':');
    if (colon == npos || line.substr(0, colon) != prefix) return false;
    std::array<sv, 4> bytes;
    if (!splitFields(line.substr(colon + 1), bytes)) return false;
    uint32_t v = 0;
    // "ACC:11,22,33,44" gives 0x44332211.
    for (int i = 0; i < 4; ++i) v |= uint32_t{lowByte(readHex(bytes[i]))} << (8 * i);
    *value = v;
    return true;
  }

  ConfigError accAcm(sv content) {
    // For a disabled port the section is skipped, and the port keeps its live acceptance values.
    if (!port().enabled) return ConfigError::None;
    const size_t end1 = content.find(kCrLf);
    // The section needs two CRLF-terminated lines: ACC first, then ACM.
    if (end1 == npos) return ConfigError::AccAcmFormat;
    const size_t start2 = end1 + kCrLf.size();
    const size_t end2 = content.find(kCrLf, start2);
    if (end2 == npos) return ConfigError::AccAcmFormat;
    uint32_t code = 0, mask = 0;
    if (!accLine(content.substr(0, end1), "ACC", &code) ||
        !accLine(content.substr(start2, end2 - start2), "ACM", &mask))
      return ConfigError::AccAcmFormat;
    port().config.accCode = code;
    port().config.accMask = mask;
    return ConfigError::None;
  }

  ConfigError sendData(sv content) {
    ConfigPort& p = port();
    // The rows are cleared before the enabled check, so a disabled port ends with none, and a
    // repeated port's rows replace the earlier ones.
    p.rows.clear();
    if (!p.enabled) return ConfigError::None;
    const bool ok = forEachListLine(content, kSendListRows, [&](sv line) {
      std::array<sv, 13> f;
      // A row has 13 fields: mode, id, rtr, length, eight data bytes and timer. The timer field
      // takes the rest of the line.
      if (!splitFields(line, f)) return Line::Bad;
      ConfigSendRow r;
      r.mode = lowByte(readDec(f[0]));
      r.id = readHexBits(f[1]);
      r.rtr = readDec(f[2]) != 0 ? 1 : 0;
      r.length = lowByte(readDec(f[3]));
      // A length above 8 is clamped, so it cannot index past the data array.
      if (r.length > 8) r.length = 8;
      for (int i = 0; i < 8; ++i) r.data[i] = lowByte(readHex(f[4 + i]));
      r.timer = readDec(f[12]);
      p.rows.push_back(r);
      return Line::Entry;
    });
    return ok ? ConfigError::None : ConfigError::SendDataFormat;
  }

  ConfigError dataFormat(sv content) {
    ConfigPort& p = port();
    p.rules.clear();
    if (!p.enabled) return ConfigError::None;
    const bool ok = forEachListLine(content, kMaxRules, [&](sv line) {
      std::array<sv, 9> f;
      if (!splitFields(line, f)) return Line::Bad;
      ConfigRule rule;
      rule.id = readHexBits(f[0]);
      for (int i = 0; i < 8; ++i) {
        const int32_t digit = readDec(f[1 + i]);
        // A digit of 1 means decimal and 2 means character; any other value means hex.
        rule.format[i] = digit == 1 ? ByteFormat::Decimal : digit == 2 ? ByteFormat::Char : ByteFormat::Hex;
      }
      p.rules.push_back(rule);
      return Line::Entry;
    });
    return ok ? ConfigError::None : ConfigError::DataFormatFormat;
  }

 public:
  // This method is public because parseConfiguration calls it directly for the last section, which
  // runs to "[END]".
  ConfigError idFilter(sv content) {
    ConfigPort& p = port();
    p.filterIds.clear();
    if (!p.enabled) return ConfigError::None;
    const bool ok = forEachListLine(content, kMaxFilterIds, [&](sv line) {
      // While the type is not yet given, a first line whose second-to-last character is ':' sets
      // the type from its last character read as hex, and that line is not counted. Otherwise the
      // type becomes 0 and the line is read as an identifier.
      if (p.filterType == kFilterTypeNotGiven) {
        if (line.size() >= 2 && line[line.size() - 2] == ':') {
          p.filterType = lowByte(readHex(line.substr(line.size() - 1)));
          return Line::Consumed;
        }
        p.filterType = 0;
      }
      p.filterIds.push_back(readHexBits(line));
      return Line::Entry;
    });
    return ok ? ConfigError::None : ConfigError::IdFilterFormat;
  }

 private:
  const ModelInfo& model_;
  ConfigSetup& copy_;
  int port_ = 0;  // the current port; port 1 until a Port No. section names one
};

}  // namespace

const char* configErrorText(ConfigError e) {
  switch (e) {
    case ConfigError::None: return "";
    case ConfigError::OpenFailure: return "Open database file failure";
    case ConfigError::BoardNameFormat: return "[Board Name] format error";
    case ConfigError::BoardNotSupported: return "Board is not supported";
    case ConfigError::BoardNoFormat: return "[Board No.] format error";
    case ConfigError::PortNoFormat: return "[Port No.] format error";
    case ConfigError::PortNumbers: return "Port Numbers Error";
    case ConfigError::BaudRateFormat: return "[Baud Rate] format error";
    case ConfigError::AccAcmFormat: return "[ACC & ACM] format error";
    case ConfigError::SendDataFormat: return "[Send Data] format error";
    case ConfigError::DataFormatFormat: return "[Data Format] format error";
    case ConfigError::IdFilterFormat: return "[ID Filter] format error";
    case ConfigError::EndFormat: return "[END] format error";
  }
  // This is reached only for a value outside the enumerators.
  return "";
}

RowCells loadedRowCells(const ConfigSendRow& row, int index) {
  RowCells cells;
  char text[16];
  cells[kColNo] = rowNumberText(index);
  cells[kColMode] = row.mode != 0 ? "29-bit ID" : "11-bit ID";
  // The identifier is masked to the width its mode selects and printed in hex with at least one
  // digit.
  std::snprintf(text, sizeof text, "%01X", row.id & (row.mode != 0 ? kExtIdMask : kStdIdMask));
  cells[kColId] = text;
  cells[kColRtr] = row.rtr ? "Y" : "N";
  std::snprintf(text, sizeof text, "%01X", row.length);
  cells[kColLen] = text;
  // Remote frames leave their data cells empty, and data frames fill cells only up to their
  // length.
  if (!row.rtr)
    for (int i = 0; i < row.length && i < 8; ++i) {
      std::snprintf(text, sizeof text, "%02X", row.data[i]);
      cells[kColData0 + i] = text;
    }
  cells[kColTimer] = std::to_string(row.timer);
  return cells;
}

ConfigSetup workingCopyFrom(const std::array<PortConfig, kMaxPorts>& liveConfig) {
  ConfigSetup copy;
  copy.ports.resize(kMaxPorts);
  // Only the configuration is copied; each port otherwise keeps its defaults.
  for (int p = 0; p < kMaxPorts; ++p) copy.ports[p].config = liveConfig[p];
  return copy;
}

ConfigError parseConfiguration(std::string_view text, ConfigSetup& copy) {
  // This ensures there is a port for every index that a Port No. section can select.
  if (copy.ports.size() != kMaxPorts) copy.ports.resize(kMaxPorts);
  // Anything after the first NUL is ignored.
  text = text.substr(0, text.find('\0'));

  // Head: model name and board number.
  const size_t nameHeader = text.find("[Board Name]");
  if (nameHeader == npos) return ConfigError::BoardNameFormat;
  // The offset 14 skips the 12-character header plus its CRLF. The bound check keeps the following
  // find within the text.
  const size_t nameStart = nameHeader + 14;
  if (nameStart > text.size()) return ConfigError::BoardNameFormat;
  const size_t nameEnd = text.find(kCrLf, nameStart);
  if (nameEnd == npos) return ConfigError::BoardNameFormat;
  const std::string modelName(text.substr(nameStart, nameEnd - nameStart));
  const ModelInfo* model = findModelByName(modelName);
  // A name found in the model table still fails unless the model is of the Plain or Card family.
  if (!model || (model->family != ModelFamily::Plain && model->family != ModelFamily::Card))
    return ConfigError::BoardNotSupported;
  copy.modelName = modelName;

  const size_t noHeader = text.find("[Board No.]", nameEnd + 1);
  if (noHeader == npos) return ConfigError::BoardNoFormat;
  // The offset 13 skips "[Board No.]" plus its CRLF. A '[' at that point means the value line is
  // missing.
  const size_t noStart = noHeader + 13;
  if (noStart > text.size() || (noStart < text.size() && text[noStart] == '['))
    return ConfigError::BoardNoFormat;
  const size_t noEnd = text.find(kCrLf, noStart);
  if (noEnd == npos) return ConfigError::BoardNoFormat;
  copy.boardNo = lowByte(readDec(text.substr(noStart, noEnd - noStart)));

  // The search for the first port starts after the board number line.
  const size_t firstPort = text.find(kHeaders[kPortNo], noEnd + 1);
  if (firstPort == npos) return ConfigError::PortNoFormat;

  // Sections in their cyclic order; each one's content runs up to the next header.
  Parser parser(*model, copy);
  size_t pos = firstPort + kHeaders[kPortNo].size();
  Section current = kPortNo;
  for (;;) {
    // The next header is the cyclic successor: after ID Filter it is Port No., which starts the
    // next port's block. In a complete file the loop ends after the last port's ID Filter header,
    // because no further Port No. header follows.
    const Section next = static_cast<Section>((current + 1) % kSections);
    const size_t header = text.find(kHeaders[next], pos);
    if (header == npos) break;
    // Each section's content leaves out both its own header and the next header.
    const ConfigError e = parser.section(current, text.substr(pos, header - pos));
    if (e != ConfigError::None) return e;
    pos = header + kHeaders[next].size();
    current = next;
  }
  const size_t end = text.find("[END]", pos);
  if (end == npos) return ConfigError::EndFormat;
  return parser.idFilter(text.substr(pos, end - pos));
}

ConfigError readConfigurationFile(const std::string& path, std::string& text) {
  const platform::DiskFile file = platform::openDiskFile(path, platform::DiskOpen::Read);
  // The size is checked before anything is allocated or read, and a negative size is rejected.
  if (file.error != platform::DiskFileError::None || file.status.st_size < 0 ||
      static_cast<uint64_t>(file.status.st_size) > kMaxConfigFileBytes)
    return ConfigError::OpenFailure;
  // The buffer is sized to the file exactly, and readExactly must fill all of it.
  text.assign(static_cast<size_t>(file.status.st_size), '\0');
  if (!platform::readExactly(file.fd.get(), text.data(), text.size())) return ConfigError::OpenFailure;
  return ConfigError::None;
}

}  // namespace korvane
