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

// "{7A98AE7D-82C9-4623-968E-C1A353732ECC}" (upper case, with braces).
std::string toString(const Guid& g);
std::optional<Guid> parseGuid(std::string_view text);  // with or without braces, any case

}  // namespace platform
