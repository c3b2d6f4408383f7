/*
 * Packs CAN frames into the card's byte layout and unpacks received records. An info byte holds
 * the dlc in its low four bits plus extended and remote flags. A standard identifier's 11 bits
 * fill two bytes and an extended one's 29 bits fill four, both from the top. Any nonzero mode
 * selects the extended layout.
 */
#include "card-library/card_frame.h"

#include <algorithm>
#include <cstring>

#include "card-library/request.h"

namespace tq500lib {
namespace {

constexpr uint8_t kInfoExtended = 0x80;
constexpr uint8_t kInfoRemote = 0x40;

// Info and identifier bytes; returns where the data bytes start.
size_t EncodeHeader(uint8_t mode, uint32_t id, uint8_t dlc, uint8_t* out) {
  if (mode == 0) {
    out[0] = dlc;
    // id 0x123 gives 0x24 and 0x60: bits 10 to 3, then bits 2 to 0 at the top of the next byte.
    out[1] = static_cast<uint8_t>(id >> 3);
    out[2] = static_cast<uint8_t>(id << 5);
    return 3;
  }
  out[0] = kInfoExtended | dlc;
  out[1] = static_cast<uint8_t>(id >> 21);
  out[2] = static_cast<uint8_t>(id >> 13);
  out[3] = static_cast<uint8_t>(id >> 5);
  out[4] = static_cast<uint8_t>(id << 3);
  return 5;
}

}  // namespace

size_t EncodeSendFrame(uint8_t mode, uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data,
                       uint8_t out[kCardFrameMax]) {
  dlc = std::min<uint8_t>(dlc, 8);
  size_t at = EncodeHeader(mode, id, dlc, out);
  if (rtr) {
    out[0] |= kInfoRemote;
    // The remote bit goes just below the identifier's last bit: bit 4 after a standard id, bit 2
    // after an extended one.
    out[at - 1] |= mode == 0 ? 0x10 : 0x04;
  }
  if (dlc) std::memcpy(out + at, data, dlc);
  return at + dlc;
}

void EncodeCyclicFrame(uint8_t mode, uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data,
                       uint8_t out[kCardFrameMax]) {
  // Zeroing first leaves every byte past the data, and all data bytes of a remote frame, at 0.
  std::memset(out, 0, kCardFrameMax);
  dlc = std::min<uint8_t>(dlc, 8);
  size_t at = EncodeHeader(mode, id, dlc, out);
  if (rtr)
    out[0] |= kInfoRemote;
  else if (dlc)
    std::memcpy(out + at, data, dlc);
}

DecodedFrame DecodeRxRecord(const uint8_t record[kCardRxRecordSize], uint8_t data[8]) {
  DecodedFrame f{};
  const uint8_t info = record[0];
  f.dlc = std::min<uint8_t>(info & 0x0F, 8);
  const uint8_t* payload;
  if (info & kInfoExtended) {
    f.mode = 1;
    const uint32_t raw = uint32_t{record[1]} << 24 | uint32_t{record[2]} << 16 |
                         uint32_t{record[3]} << 8 | record[4];
    f.id = raw >> 3;
    payload = record + 5;
  } else {
    f.mode = 0;
    // This is the inverse of the standard header: 0x24 and 0x60 give back 0x123.
    f.id = uint32_t{record[1]} << 3 | record[2] >> 5;
    payload = record + 3;
  }
  if (info & kInfoRemote) {
    f.rtr = 1;
  } else {
    f.rtr = 0;
    std::memcpy(data, payload, f.dlc);
    std::memset(data + f.dlc, 0, 8 - f.dlc);
  }
  // The timestamps sit after the 13-byte frame area, little-endian, ending exactly at the record's
  // 21 bytes.
  f.timeHigh = GetLe32(record + 13);
  f.timeLow = GetLe32(record + 17);
  return f;
}

}  // namespace tq500lib
