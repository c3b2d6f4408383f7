/*
 * Computes CRC-16/XMODEM bit by bit, most significant bit first; passing an earlier result as crc
 * continues the sum over another chunk.
 */
#include "simulation/card/crc16.h"

namespace sim::card {

uint16_t crc16Xmodem(const uint8_t* data, size_t length, uint16_t crc) {
  for (size_t i = 0; i < length; ++i) {
    crc ^= uint16_t(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = uint16_t(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

}  // namespace sim::card
