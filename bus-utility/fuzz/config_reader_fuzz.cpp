// libFuzzer target: any bytes as a configuration file's text, through the size check and the
// parser, then into send-list rows as loading does. A parse, accepted or refused, leaves eight
// ports with no list longer than the dialogs hold.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "bus-utility/core/config_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  if (size > kMaxConfigFileBytes) return 0;  // refused before parsing
  static const std::array<PortConfig, kMaxPorts> live{};
  ConfigSetup copy = workingCopyFrom(live);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ConfigError e = parseConfiguration(text, copy);
  if (copy.ports.size() != kMaxPorts) std::abort();
  for (const ConfigPort& port : copy.ports) {
    if (port.rows.size() > size_t{kSendListRows} || port.rules.size() > size_t{kMaxRules} ||
        port.filterIds.size() > size_t{kMaxFilterIds})
      std::abort();
    if (e != ConfigError::None) continue;
    for (size_t r = 0; r < port.rows.size(); ++r) {
      const RowCells cells = loadedRowCells(port.rows[r], static_cast<int>(r));
      if (cells[kColNo].empty()) std::abort();
    }
  }
  return 0;
}
