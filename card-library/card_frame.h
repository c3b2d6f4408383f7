// The card's byte layout of a CAN frame (the SJA1000 PeliCAN transmit and receive buffers).
#pragma once
#include <cstddef>
#include <cstdint>

namespace tq500lib {

constexpr size_t kCardFrameMax = 13;  // info, 4 identifier bytes, 8 data bytes
constexpr size_t kCardRxRecordSize = 21;

// A frame for a single send: remote frames carry the remote bit in the identifier bytes too and
// take their dlc data bytes from the caller. dlc above 8 counts as 8. Returns the frame's length.
size_t EncodeSendFrame(uint8_t mode, uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data,
                       uint8_t out[kCardFrameMax]);

// A frame for the card's cyclic table: always 13 bytes; a remote frame has only the info bit and
// no data; unused bytes are zero.
void EncodeCyclicFrame(uint8_t mode, uint32_t id, uint8_t rtr, uint8_t dlc, const uint8_t* data,
                       uint8_t out[kCardFrameMax]);

struct DecodedFrame {
  uint8_t mode;
  uint32_t id;
  uint8_t rtr;
  uint8_t dlc;
  uint32_t timeHigh;
  uint32_t timeLow;
};

// Decodes a received record. Data bytes go to `data` only for a data frame: dlc bytes, then zeros
// up to 8; a remote frame leaves `data` as it was.
DecodedFrame DecodeRxRecord(const uint8_t record[kCardRxRecordSize], uint8_t data[8]);

}  // namespace tq500lib
