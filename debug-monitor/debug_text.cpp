#include "debug-monitor/debug_text.h"

#include <array>
#include <cstring>

namespace monitor {

std::optional<std::string> takeDebugText(std::span<const uint8_t> bytes) {
  if (bytes.size() > kMaxDebugTextCount) return std::nullopt;
  std::array<char, kDebugTextBufferSize> buffer{};
  if (!bytes.empty()) std::memcpy(buffer.data(), bytes.data(), bytes.size());
  return std::string(buffer.data());  // up to the first NUL; buffer[101] is always 0
}

std::string separatorText() { return std::string(3 * 71, '=') + "\r\n"; }

}  // namespace monitor
