// GUIDs as the device interface names them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Guid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
  bool operator==(const Guid&) const = default;
};

// A GUID from any record of the same four fields, such as the interface GUID that
// include/tq500_ioctl.h publishes without depending on the platform.
template <class Record>
constexpr Guid guidFrom(const Record& g) {
  Guid out{g.data1, g.data2, g.data3, {}};
  for (int i = 0; i < 8; ++i) out.data4[i] = g.data4[i];
  return out;
}

// "{7A98AE7D-82C9-4623-968E-C1A353732ECC}" (upper case, with braces).
std::string toString(const Guid& g);
std::optional<Guid> parseGuid(std::string_view text);  // with or without braces, any case

}  // namespace platform
