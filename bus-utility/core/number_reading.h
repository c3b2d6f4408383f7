// How the edit row's fields and the send list's cells are read as numbers: leading white space,
// an optional sign, in hexadecimal an optional 0x/0X, then the base's digits up to the first other
// character. No digits read as 0; a value beyond the signed 32-bit range saturates.
#pragma once
#include <cstdint>
#include <string_view>

namespace korvane {

int32_t readNumber(std::string_view text, int base);  // base 10 or 16
inline int32_t readHex(std::string_view text) { return readNumber(text, 16); }
inline int32_t readDec(std::string_view text) { return readNumber(text, 10); }

// The same value as its two's-complement bits (minus one gives FFFFFFFF).
inline uint32_t readHexBits(std::string_view text) { return static_cast<uint32_t>(readHex(text)); }

}  // namespace korvane
