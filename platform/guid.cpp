// GUID text form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
#include "platform/guid.h"

#include <cstdio>

#include "platform/number_text.h"

namespace platform {
namespace {

// Reads `digits` hex digits at `pos`; nullopt when any is not one.
std::optional<uint32_t> hexField(std::string_view text, std::size_t pos, std::size_t digits) {
  const auto value = parseDigits(text.substr(pos, digits), 16);
  if (!value) return std::nullopt;
  return static_cast<uint32_t>(*value);
}

}  // namespace

std::string toString(const Guid& g) {
  // The 38 characters and the terminator use 39 of the 40 bytes; the casts give %X the unsigned
  // arguments it expects.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.data1), static_cast<unsigned>(g.data2),
                static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

std::optional<Guid> parseGuid(std::string_view text) {
  // Braces are stripped only as a pair around 36 characters; a lone brace leaves 37 characters and
  // is refused.
  if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  // The dashes follow the 8, 4, 4 and 4 digit groups, so they sit at 8, 13, 18 and 23 once the
  // braces are gone.
  for (std::size_t dash : {8u, 13u, 18u, 23u})
    if (text[dash] != '-') return std::nullopt;
  auto d1 = hexField(text, 0, 8);
  auto d2 = hexField(text, 9, 4);
  auto d3 = hexField(text, 14, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  Guid g {};
  g.data1 = *d1;
  g.data2 = static_cast<uint16_t>(*d2);
  g.data3 = static_cast<uint16_t>(*d3);
  // The fourth group's two bytes start at 19 and 21; the last group's six start at 24 in steps of
  // two, past the dash at 23.
  constexpr std::size_t kBytePos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    auto byte = hexField(text, kBytePos[i], 2);
    if (!byte) return std::nullopt;
    g.data4[i] = static_cast<uint8_t>(*byte);
  }
  return g;
}

}  // namespace platform
