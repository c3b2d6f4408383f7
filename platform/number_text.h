// Numbers read from text: command lines, settings, GUIDs, frame notations.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace platform {

// The whole text as digits of the base (2 to 36): no sign, prefix or blank. Nothing for an empty
// text, any other character, or a value beyond 64 bits.
std::optional<uint64_t> parseDigits(std::string_view text, int base);

// The whole text as decimal, or as hexadecimal after "0x" or "0X", within [min, max].
std::optional<uint64_t> parseNumber(std::string_view text, uint64_t min = 0, uint64_t max = UINT64_MAX);

}  // namespace platform
