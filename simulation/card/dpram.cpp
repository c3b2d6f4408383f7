/*
 * Multi-byte card-side accessors built on byte and setByte, plus bulk copies and the PC's one-byte
 * mailbox access. A PC read of the answer byte clears the unread flag that postAnswer sets, and
 * pcWrite reports a write of the command byte to its caller.
 */
#include "simulation/card/dpram.h"

namespace sim::card {

// Little-endian: the byte at `at` is the low half, so bytes 0x34 then 0x12 give 0x1234. Halves
// outside the RAM read as 0xFF through byte.
uint16_t Dpram::word(uint32_t at) const { return uint16_t(byte(at) | byte(at + 1) << 8); }

uint32_t Dpram::dword(uint32_t at) const { return uint32_t(word(at)) | uint32_t(word(at + 2)) << 16; }

void Dpram::setWord(uint32_t at, uint16_t v) {
  setByte(at, uint8_t(v));
  setByte(at + 1, uint8_t(v >> 8));
}

void Dpram::setDword(uint32_t at, uint32_t v) {
  setWord(at, uint16_t(v));
  setWord(at + 2, uint16_t(v >> 16));
}

void Dpram::copyOut(uint32_t at, void* dst, size_t n) const {
  auto* out = static_cast<uint8_t*>(dst);
  for (size_t i = 0; i < n; ++i) out[i] = byte(uint32_t(at + i));
}

void Dpram::copyIn(uint32_t at, const void* src, size_t n) {
  const auto* in = static_cast<const uint8_t*>(src);
  for (size_t i = 0; i < n && at + i < kSize; ++i) bytes_[at + i] = in[i];
}

void Dpram::fill(uint32_t at, uint8_t v, size_t n) {
  for (size_t i = 0; i < n && at + i < kSize; ++i) bytes_[at + i] = v;
}

uint8_t Dpram::pcRead(uint32_t at) {
  if (at >= kSize) return 0xFF;
  if (at == TQ500_DPRAM_ANSWER) answerUnread_ = false;
  return bytes_[at];
}

bool Dpram::pcWrite(uint32_t at, uint8_t v) {
  if (at >= kSize) return false;
  bytes_[at] = v;
  return at == TQ500_DPRAM_COMMAND;
}

void Dpram::postAnswer(uint8_t code) {
  bytes_[TQ500_DPRAM_ANSWER] = code;
  answerUnread_ = true;
}

}  // namespace sim::card
