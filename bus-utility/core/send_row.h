// A send-list row as texts, and the frame the edit row describes. Rows keep only texts; every
// frame is rebuilt from the edit row, each text read by the number rule.
#pragma once
#include <array>
#include <cstdint>
#include <string>

#include "can_records.h"

namespace korvane {

enum SendListColumn : int {
  kColNo = 0,
  kColMode = 1,
  kColId = 2,
  kColRtr = 3,
  kColLen = 4,
  kColData0 = 5,  // D0..D7 in 5..12
  kColTimer = 13,
  kColStatus = 14,
  kSendListColumns = 15,
};

using RowCells = std::array<std::string, kSendListColumns>;

// The edit row's texts and selections, as the dialog holds them.
struct EditRow {
  std::string modeText, idText, rtrText, dlenText, timerText;
  std::array<std::string, 8> dataText;
  int modeIndex = 0;  // 0 = 11-bit
  int rtrIndex = 0;   // 0 = data frame
  int dlenIndex = 8;
};

constexpr uint32_t kStdIdMask = 0x7FF;
constexpr uint32_t kExtIdMask = 0x1FFFFFFF;

// "%02d" of the row's number counted from 1.
std::string rowNumberText(int row);
// "%X" of a value's 32 bits.
std::string hexText(uint32_t value);

// Writes the edit row, normalised, into cells 1..13 (cells 0 and 14 untouched; data cells past
// the length, and all of a remote frame, keep their texts). Returns the identifier text that the
// ID field receives back.
std::string storeEditRow(const EditRow& edit, RowCells& cells);

// The frame Send builds from the edit row (time stamp 0; data past dlc left 0).
CanPacket buildFrame(const EditRow& edit);
// The Timer field read as a decimal number (0 = send once).
int32_t timerValue(const EditRow& edit);

// The period of a software slot: the Timer's low 16 bits (99999 -> 34463, 65536 -> 0).
inline uint16_t softwarePeriodMs(int32_t timer) { return static_cast<uint16_t>(timer); }
// The card's period in 0.1 ms: ten times the Timer, as 32 bits.
inline uint32_t cardPeriod(int32_t timer) { return static_cast<uint32_t>(timer) * 10u; }

// The length a row's Len cell or a Dlen text gives, kept to 0..8.
int lengthOf(const std::string& text);

}  // namespace korvane
