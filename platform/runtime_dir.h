// The one directory that holds every cross-process object of an installation.
#pragma once
#include <filesystem>
#include <string>

namespace platform {

// $TQ500_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tq500, else /tmp/tq500-<uid>; created 0700.
// Throws std::runtime_error with a clear text when the directory cannot be made or is unsafe
// (owned by another user, or writable by group or others).
std::filesystem::path runtimeDir();

// A path below the runtime directory (the sub-folder is created 0700 when missing). The sub-folder
// is relative without "..", the leaf a single name without '/' (empty gives the sub-folder itself);
// anything else throws std::invalid_argument.
std::filesystem::path runtimePath(const std::filesystem::path& subdir, const std::string& leaf);

}  // namespace platform
