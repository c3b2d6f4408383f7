/*
 * Converts between the controller's frame bytes and BusFrame. Decoding reads the info byte,
 * identifier and data the PC wrote, and encoding builds the 21-byte receive record from a bus
 * frame and a time stamp.
 */
#include "simulation/card/card_frame.h"

#include <algorithm>

namespace sim::card {

BusFrame decodeCardFrame(const uint8_t b[13]) {
  BusFrame f;
  const uint8_t info = b[0];
  f.extended = info & 0x80;
  f.remote = info & 0x40;
  f.len = uint8_t(std::min(info & 0x0F, 8));
  const uint8_t* data;
  if (f.extended) {
    f.id = (uint32_t(b[1]) << 21 | uint32_t(b[2]) << 13 | uint32_t(b[3]) << 5 | b[4] >> 3) & 0x1FFFFFFF;
    data = b + 5;
  } else {
    // A standard identifier is b[1] followed by the top three bits of b[2], so for 0x123 the bytes
    // 0x24 and 0x60 give 0x120 | 3.
    f.id = (uint32_t(b[1]) << 3 | b[2] >> 5) & 0x7FF;
    data = b + 3;
  }
  if (!f.remote) std::copy(data, data + f.len, f.data);
  return f;
}

std::array<uint8_t, 21> encodeRxRecord(const BusFrame& f, uint64_t timestamp) {
  std::array<uint8_t, 21> r{};
  const uint8_t len = std::min<uint8_t>(f.len, 8);
  r[0] = uint8_t((f.extended ? 0x80 : 0) | (f.remote ? 0x40 : 0) | len);
  uint8_t* data;
  if (f.extended) {
    r[1] = uint8_t(f.id >> 21);
    r[2] = uint8_t(f.id >> 13);
    r[3] = uint8_t(f.id >> 5);
    r[4] = uint8_t(f.id << 3 | (f.remote ? 0x04 : 0));
    data = r.data() + 5;
  } else {
    r[1] = uint8_t(f.id >> 3);
    r[2] = uint8_t(f.id << 5 | (f.remote ? 0x10 : 0));
    data = r.data() + 3;
  }
  if (!f.remote) std::copy(f.data, f.data + len, data);
  // Bytes 13 to 16 hold the high 32 bits and bytes 17 to 20 the low 32 bits, each least
  // significant first.
  const uint32_t high = uint32_t(timestamp >> 32), low = uint32_t(timestamp);
  for (int i = 0; i < 4; ++i) {
    r[13 + i] = uint8_t(high >> (8 * i));
    r[17 + i] = uint8_t(low >> (8 * i));
  }
  return r;
}

}  // namespace sim::card
