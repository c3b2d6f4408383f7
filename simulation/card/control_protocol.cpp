/*
 * Text helpers for the control protocol: bounded number parsing, and lowercase hex encoding and
 * decoding of byte strings.
 */
#include "simulation/card/control_protocol.h"

#include "platform/number_text.h"

namespace sim::card {

std::optional<uint32_t> parseNumber(std::string_view s) {
  const auto v = platform::parseNumber(s, 0, UINT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(*v);
}

std::string toHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

std::optional<std::string> fromHex(std::string_view hex) {
  // An odd length, or any pair that is not a hex number, fails the whole decode rather than giving
  // a partial result.
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const auto v = platform::parseDigits(hex.substr(i, 2), 16);
    if (!v) return std::nullopt;
    out += char(*v);
  }
  return out;
}

}  // namespace sim::card
