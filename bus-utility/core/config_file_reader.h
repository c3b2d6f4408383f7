// Reading a configuration file's text into a working copy. The text comes from any file the user
// picks: every position is checked against the text's end, whatever the input.
#pragma once
#include <string>
#include <string_view>

#include "bus-utility/core/config_file.h"
#include "bus-utility/core/send_row.h"

namespace korvane {

enum class ConfigError {
  None,
  OpenFailure,
  BoardNameFormat,
  BoardNotSupported,
  BoardNoFormat,
  PortNoFormat,
  PortNumbers,
  BaudRateFormat,
  AccAcmFormat,
  SendDataFormat,
  DataFormatFormat,
  IdFilterFormat,
  EndFormat,
};

// The message shown for an error (empty for None).
const char* configErrorText(ConfigError e);

// A working copy to parse into: every port disabled with no rows, rules or identifiers, its
// configuration the live one, its filter type not given.
ConfigSetup workingCopyFrom(const std::array<PortConfig, kMaxPorts>& liveConfig);

// Parses the text (up to its first NUL) into `copy`, which workingCopyFrom prepared. On an error
// `copy` may be partly filled and must not be applied.
ConfigError parseConfiguration(std::string_view text, ConfigSetup& copy);

// The whole file into `text`. OpenFailure when it cannot be opened, is longer than
// kMaxConfigFileBytes or reads short.
ConfigError readConfigurationFile(const std::string& path, std::string& text);

// The texts of send-list row `index` refilled from a loaded row; the data cells of a data frame
// with two digits, up to its length.
RowCells loadedRowCells(const ConfigSendRow& row, int index);

}  // namespace korvane
