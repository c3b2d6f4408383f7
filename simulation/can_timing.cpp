#include "simulation/can_timing.h"

namespace sim {

namespace {

bool maskedEqual(uint8_t value, uint8_t code, uint8_t mask) { return ((value ^ code) & ~mask) == 0; }

}  // namespace

bool sja1000Accepts(const uint8_t code[4], const uint8_t mask[4], const BusFrame& frame) {
  const uint8_t rtr = frame.remote ? 1 : 0;
  if (frame.extended) {
    const uint32_t id = frame.id & 0x1FFFFFFFu;
    const uint8_t bytes[4] = {static_cast<uint8_t>(id >> 21), static_cast<uint8_t>(id >> 13),
                              static_cast<uint8_t>(id >> 5),
                              static_cast<uint8_t>((id & 0x1F) << 3 | rtr << 2)};
    for (int i = 0; i < 3; ++i)
      if (!maskedEqual(bytes[i], code[i], mask[i])) return false;
    // The two lowest bits of the last register take part in no comparison.
    return maskedEqual(bytes[3], code[3], mask[3] | 0x03);
  }
  const uint32_t id = frame.id & 0x7FF;
  if (!maskedEqual(static_cast<uint8_t>(id >> 3), code[0], mask[0])) return false;
  // The low nibble of the second register takes part in no comparison.
  if (!maskedEqual(static_cast<uint8_t>((id & 0x07) << 5 | rtr << 4), code[1], mask[1] | 0x0F))
    return false;
  // Data bytes that the frame does not carry (remote frame, shorter length) always match.
  const unsigned present = frame.remote ? 0 : frame.len;
  for (unsigned i = 0; i < 2; ++i)
    if (i < present && !maskedEqual(frame.data[i], code[2 + i], mask[2 + i])) return false;
  return true;
}

uint32_t bitrateFromBaudIndex(uint8_t baudIndex) {
  static constexpr uint32_t kRates[8] = {10000, 20000, 50000, 125000, 250000, 500000, 800000, 1000000};
  return baudIndex >= 1 && baudIndex <= 8 ? kRates[baudIndex - 1] : 0;
}

uint32_t bitrateFromBtr(uint8_t bt0, uint8_t bt1) {
  constexpr uint32_t kClock = 16000000;
  const uint32_t prescaler = 2u * ((bt0 & 0x3Fu) + 1u);
  const uint32_t quantaPerBit = 1u + ((bt1 & 0x0Fu) + 1u) + (((bt1 >> 4) & 0x07u) + 1u);
  const uint32_t divisor = prescaler * quantaPerBit;
  return (kClock + divisor / 2) / divisor;
}

}  // namespace sim
