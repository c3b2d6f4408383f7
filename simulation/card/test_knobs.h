// Faults a test can order from the card (through its control socket). Guarded by the card's mutex.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace sim::card {

struct TestKnobs {
  static constexpr size_t kLogCapacity = 4096;
  static constexpr unsigned kDefaultRestartMs = 20;

  unsigned silent = 0;                      // commands to take without doing or answering them
  std::optional<uint8_t> answerOverride;    // answer of the next command
  std::optional<uint8_t> followCode;        // unsolicited code right behind the next answer
  unsigned lateMs = 0;                      // delay of the next command's answer
  std::optional<uint8_t> reportRecords;     // count byte of the next receive-buffer hand-over
  std::optional<std::pair<uint8_t, uint8_t>> statusPair;  // written by every status update
  unsigned restartMs = kDefaultRestartMs;   // firmware reset to its mode answer
  std::vector<uint8_t> log;                 // command bytes seen since the last clear

  void clear() { *this = TestKnobs{}; }
};

}  // namespace sim::card
