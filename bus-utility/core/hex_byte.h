// The configuration dialog's byte fields: shown as two hexadecimal digits, read back leniently.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane {

// At most the first 8 characters: leading blanks, an optional sign, an optional 0x, then hex
// digits up to the first other character. No digit gives 0; "-" negates; the low 8 bits count.
uint8_t parseHexByte(std::string_view text);
// "%02X".
std::string hexByteText(uint8_t value);

}  // namespace korvane
