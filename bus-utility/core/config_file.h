// The set-up a configuration file describes: one board, its ports, each with its configuration,
// send rows, display rules and identifier filter. Filled from the program's state for saving and
// from a file's text for loading.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bus-utility/core/program_state.h"
#include "can_records.h"

namespace korvane {

struct ConfigSendRow {
  uint8_t mode = 0;  // 0 = 11-bit identifier
  uint32_t id = 0;
  uint8_t rtr = 0;
  uint8_t length = 0;
  std::array<uint8_t, 8> data{};
  int32_t timer = 0;  // milliseconds, 0 = sent once
};

struct ConfigRule {
  uint32_t id = 0;
  std::array<ByteFormat, 8> format{};
};

constexpr uint8_t kFilterTypeNotGiven = 255;

struct ConfigPort {
  bool enabled = false;
  PortConfig config{};
  std::vector<ConfigSendRow> rows;  // at most kSendListRows
  std::vector<ConfigRule> rules;    // at most kMaxRules
  uint8_t filterType = kFilterTypeNotGiven;
  std::vector<uint32_t> filterIds;  // at most kMaxFilterIds
};

struct ConfigSetup {
  std::string modelName;
  uint8_t boardNo = 0;
  std::vector<ConfigPort> ports;  // saving: the board's ports; loading: always kMaxPorts
};

// The longest file the writer can produce: eight ports with full lists and every field at its
// widest. A fully loaded ordinary set-up (11-bit baud indexes, five-digit timers) is 14292 bytes.
namespace config_size {
constexpr size_t kLineEnd = 2;
constexpr size_t kModelName = 12;  // longest model name
constexpr size_t kHead = (12 + kLineEnd) + (kModelName + kLineEnd) + (11 + kLineEnd) + (3 + kLineEnd);
constexpr size_t kSendRow = 1 + 8 + 1 + 2 + 8 * 2 + 10 + 12 + kLineEnd;  // fields, 12 commas
constexpr size_t kRule = 8 + 1 + 8 + 7 + kLineEnd;
constexpr size_t kFilterId = 8 + kLineEnd;
constexpr size_t kPort = (10 + kLineEnd) + (1 + kLineEnd) + (11 + kLineEnd) + (9 + kLineEnd) +
                         (11 + kLineEnd) + 2 * (15 + kLineEnd) + (11 + kLineEnd) +
                         kSendListRows * kSendRow + (13 + kLineEnd) + kMaxRules * kRule +
                         (11 + kLineEnd) + (12 + 3 + kLineEnd) + kMaxFilterIds * kFilterId;
constexpr size_t kTail = 5 + kLineEnd;
}  // namespace config_size
constexpr size_t kMaxConfigFileBytes =
    config_size::kHead + kMaxPorts * config_size::kPort + config_size::kTail;

}  // namespace korvane
