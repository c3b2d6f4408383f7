/*
 * Turns a window title into its socket path, with each title byte becoming two hex digits of a
 * folder name under windows.
 */
#include "platform/window_name.h"

#include "platform/runtime_dir.h"

namespace platform {

std::optional<std::string> windowEndpointPath(const std::string& title, bool create) {
  if (title.size() > kMaxWindowTitleBytes) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string leaf = "t";
  for (unsigned char c : title) {
    // High nibble first: byte 0x41 gives "41", so the title "A" maps to the folder t41.
    leaf += kHex[c >> 4];
    leaf += kHex[c & 15];
  }
  return runtimePath(std::filesystem::path("windows") / leaf, "window.sock", create).string();
}

}  // namespace platform
