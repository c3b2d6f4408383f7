// libFuzzer target: any bytes as a configuration file, through the size check and the parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "bus-utility/core/config_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > korvane::kMaxConfigFileBytes) return 0;  // refused before parsing
  static const std::array<PortConfig, korvane::kMaxPorts> live{};
  korvane::ConfigSetup copy = korvane::workingCopyFrom(live);
  korvane::parseConfiguration(std::string_view(reinterpret_cast<const char*>(data), size), copy);
  return 0;
}
