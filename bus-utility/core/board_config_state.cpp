/*
 * Holds the configuration dialog's single state, which is created on first use, and reads or
 * replaces one byte of a 32-bit field in its in-memory byte order.
 */
#include "bus-utility/core/board_config_state.h"

#include <cstring>

namespace korvane {

BoardConfigState& boardConfigState() {
  static BoardConfigState s;
  return s;
}

uint8_t fieldByte(uint32_t value, int i) {
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  // The index is masked to 0..3, so an index of 5 reads byte 1.
  return bytes[i & 3];
}

uint32_t withFieldByte(uint32_t value, int i, uint8_t byte) {
  uint8_t bytes[4];
  std::memcpy(bytes, &value, 4);
  bytes[i & 3] = byte;
  std::memcpy(&value, bytes, 4);
  return value;
}

}  // namespace korvane
