// The card's 8 KB dual-ported RAM with its mailbox: the PC's write of the top byte interrupts the
// card; the card's answer one below stays "unread" until the PC reads that byte.
// Not locked itself: the card's mutex guards it.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "card_layout.h"

namespace sim::card {

class Dpram {
 public:
  static constexpr uint32_t kSize = TQ500_DPRAM_SIZE;

  // Card side. Addresses and lengths are clipped to the RAM: nothing reaches outside it.
  uint8_t byte(uint32_t at) const { return at < kSize ? bytes_[at] : 0xFF; }
  void setByte(uint32_t at, uint8_t v) {
    if (at < kSize) bytes_[at] = v;
  }
  uint16_t word(uint32_t at) const;
  uint32_t dword(uint32_t at) const;
  void setWord(uint32_t at, uint16_t v);
  void setDword(uint32_t at, uint32_t v);
  void copyOut(uint32_t at, void* dst, size_t n) const;  // bytes beyond the RAM read as 0xFF
  void copyIn(uint32_t at, const void* src, size_t n);   // bytes beyond the RAM are dropped
  void fill(uint32_t at, uint8_t v, size_t n);

  // PC side, one byte at a time.
  uint8_t pcRead(uint32_t at);             // reading the answer byte acknowledges it
  bool pcWrite(uint32_t at, uint8_t v);    // true when the command byte was written

  // Mailbox.
  bool answerUnread() const { return answerUnread_; }
  void postAnswer(uint8_t code);
  uint8_t command() const { return bytes_[TQ500_DPRAM_COMMAND]; }

 private:
  std::array<uint8_t, kSize> bytes_{};
  bool answerUnread_ = false;
};

}  // namespace sim::card
