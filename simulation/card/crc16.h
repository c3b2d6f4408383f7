// CRC-16/XMODEM (polynomial 0x1021, start 0, no reflection, no final XOR), as firmware files are described.
#pragma once
#include <cstddef>
#include <cstdint>

namespace sim::card {

uint16_t crc16Xmodem(const uint8_t* data, size_t length, uint16_t crc = 0);

}  // namespace sim::card
