// Where the endpoint of a window title lives: windows/t<title in hex>/window.sock, so any title is a
// valid folder name that cannot leave the windows folder, and the socket's own name stays short.
#pragma once
#include <optional>
#include <string>

namespace platform {

constexpr size_t kMaxWindowTitleBytes = 120;  // keeps the folder name within the 255-byte limit

// Empty for a title longer than kMaxWindowTitleBytes; create makes the folders when missing. The
// folders are checked as the runtime directory is (std::runtime_error for a link, a folder of
// another user or one others can write to).
std::optional<std::string> windowEndpointPath(const std::string& title, bool create);

}  // namespace platform
