// Helpers of the SJA1000 controller shared by the simulated boards and cards.
#pragma once
#include <cstdint>
#include <optional>

#include "simulation/virtual_bus.h"

namespace sim {

// Single-filter mode: code and mask registers ACR0..3 / AMR0..3, a mask bit 1 = "don't care".
// 11-bit frames: identifier, remote bit and the first two data bytes; 29-bit: identifier and remote bit.
bool sja1000Accepts(const uint8_t code[4], const uint8_t mask[4], const BusFrame& frame);

// Bit rate of the utility's baud index 1..8 (10K, 20K, 50K, 125K, 250K, 500K, 800K, 1000K); 0 otherwise.
uint32_t bitrateFromBaudIndex(uint8_t baudIndex);

// Bit rate of user timing BT0/BT1 with a 16 MHz controller clock (BT0 0x03, BT1 0x1C -> 125000).
uint32_t bitrateFromBtr(uint8_t bt0, uint8_t bt1);

}  // namespace sim
