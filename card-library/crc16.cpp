// CRC-16/XMODEM (polynomial 0x1021, initial 0, no reflection, no final XOR) over firmware files.
#include <array>

#include "card-library/library_state.h"

namespace {

using CrcTable = std::array<uint16_t, 256>;

// Entry i is the register after shifting byte i in from the top, most significant bit first.
CrcTable BuildCrcTable() {
  CrcTable table{};
  for (unsigned i = 0; i < 256; ++i) {
    uint16_t crc = static_cast<uint16_t>(i << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    table[i] = crc;
  }
  return table;
}

// Built on the first call, complete before any thread uses it (a function-local static is
// initialised exactly once even under concurrent first calls).
const CrcTable& crcTable() {
  static const CrcTable table = BuildCrcTable();
  return table;
}

}  // namespace

uint16_t TQ500_Load_CalculatedCRC(const uint8_t* data, uint32_t length) {
  if (length == 0) return 0;
  const CrcTable& table = crcTable();
  uint16_t crc = 0;
  for (uint32_t i = 0; i < length; ++i)
    crc = static_cast<uint16_t>(table[(crc >> 8 ^ data[i]) & 0xFF] ^ crc << 8);
  return crc;
}
