/*
 * Reads and writes the dialog's byte fields as hexadecimal, reading loosely and keeping only the
 * low 8 bits.
 */
#include "bus-utility/core/hex_byte.h"

#include <cstdio>

namespace korvane {

namespace {
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

uint8_t parseHexByte(std::string_view text) {
  // The 8-character cut comes first, so leading blanks count against it: six blanks then "0x12"
  // leaves "0x", which reads as 0.
  text = text.substr(0, 8);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      i + 2 < text.size() && hexDigit(text[i + 2]) >= 0)
    i += 2;
  uint32_t value = 0;  // wraps like the unsigned conversion it stands for
  for (; i < text.size() && hexDigit(text[i]) >= 0; ++i)
    value = value * 16 + static_cast<uint32_t>(hexDigit(text[i]));
  // Negation wraps in 32 bits: "-1" gives 0xFFFFFFFF, which is kept as 0xFF; "1FF" also gives
  // 0xFF.
  if (negative) value = 0u - value;
  return static_cast<uint8_t>(value & 0xFF);
}

std::string hexByteText(uint8_t value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value);
  return text;
}

}  // namespace korvane
