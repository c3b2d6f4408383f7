// What the card itself expects in the bytes that the driver passes through unchanged: the
// date-and-time record and the card-kind tag of the first firmware download block.
// Shared by the card library and the simulated card.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

namespace tq500 {

// ---- date and time ----

// The card reads its clock setting from RAM 0x1FE8..0x1FEE. The library sends it as the first
// 7 bytes of the 16-byte date-and-time request; the driver copies those 7 bytes there unchanged.
constexpr uint16_t kCardDateTimeAddress = 0x1FE8;
constexpr uint32_t kDateTimeRequestSize = 16;

#pragma pack(push, 1)
struct CardDateTime {
  uint16_t year;   // full year, e.g. 2026
  uint8_t month;   // 1..12
  uint8_t day;     // 1..31
  uint8_t hour;    // 0..23
  uint8_t minute;  // 0..59
  uint8_t second;  // 0..59
};
#pragma pack(pop)
static_assert(sizeof(CardDateTime) == 7);
static_assert(offsetof(CardDateTime, month) == 2);
static_assert(offsetof(CardDateTime, second) == 6);

// ---- firmware download ----

// Bytes 4..6 of block 0 tag the card kind (subDeviceId & 0xFF0F) the image is meant for; the
// card's loader refuses a block 0 whose tag is not its own.
using FirmwareKindTag = std::array<uint8_t, 3>;
constexpr FirmwareKindTag kFirmwareKindTq500 = {'T', 'Q', '5'};   // kind 0xC101
constexpr FirmwareKindTag kFirmwareKindWzl500 = {'W', 'Z', 'L'};  // kind 0xC104
constexpr FirmwareKindTag kFirmwareKindHrb500 = {'H', 'R', 'B'};  // kind 0xC108

// The tag of a card kind; all zero for a kind outside the family.
constexpr FirmwareKindTag firmwareKindTag(uint16_t kind) {
  switch (kind) {
    case 0xC101: return kFirmwareKindTq500;
    case 0xC104: return kFirmwareKindWzl500;
    case 0xC108: return kFirmwareKindHrb500;
    default: return {0, 0, 0};
  }
}

}  // namespace tq500
