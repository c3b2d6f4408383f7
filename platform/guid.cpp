// Temporary minimal GUID text form (replaced by the full one).
#include "platform/guid.h"

#include <cstdio>

namespace platform {

std::string toString(const Guid& g) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1,
                g.data2, g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4],
                g.data4[5], g.data4[6], g.data4[7]);
  return buf;
}

std::optional<Guid> parseGuid(std::string_view text) {
  if (text.size() == 38 && text.front() == '{' && text.back() == '}')
    text = text.substr(1, 36);
  if (text.size() != 36) return std::nullopt;
  auto hex = [&](size_t pos, int digits) -> std::optional<uint32_t> {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
      char c = text[pos + i];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return std::nullopt;
      v = v << 4 | uint32_t(d);
    }
    return v;
  };
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return std::nullopt;
  Guid g{};
  auto a = hex(0, 8), b = hex(9, 4), c = hex(14, 4);
  if (!a || !b || !c) return std::nullopt;
  g.data1 = *a;
  g.data2 = uint16_t(*b);
  g.data3 = uint16_t(*c);
  static constexpr size_t pos[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    auto v = hex(pos[i], 2);
    if (!v) return std::nullopt;
    g.data4[i] = uint8_t(*v);
  }
  return g;
}

}  // namespace platform
