/*
 * Parses unsigned numbers from whole strings. parseNumber picks the base from an optional "0x"
 * prefix and checks the range, and parseDigits does the conversion with std::from_chars.
 */
#include "platform/number_text.h"

#include <charconv>

namespace platform {

std::optional<uint64_t> parseDigits(std::string_view text, int base) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  // A stop short of the end rejects trailing characters, so "12a" fails in base 10.
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::optional<uint64_t> parseNumber(std::string_view text, uint64_t min, uint64_t max) {
  int base = 10;
  // Requiring more than two characters sends a bare "0x" to decimal parsing, where it fails;
  // "0x1F" gives 31.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  const auto value = parseDigits(text, base);
  if (!value || *value < min || *value > max) return std::nullopt;
  return value;
}

}  // namespace platform
