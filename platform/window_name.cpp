#include "platform/window_name.h"

#include "platform/runtime_dir.h"
#include "platform/unix_socket.h"

namespace platform {

std::optional<std::string> windowEndpointPath(const std::string& title, bool create) {
  if (title.size() > kMaxWindowTitleBytes) return std::nullopt;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string leaf = "t";
  for (unsigned char c : title) {
    leaf += kHex[c >> 4];
    leaf += kHex[c & 15];
  }
  std::string windows = (runtimeDir() / "windows").string();
  std::string dir = windows + "/" + leaf;
  if (create) {
    ensureDir(windows);
    ensureDir(dir);
  }
  return dir + "/window.sock";
}

}  // namespace platform
