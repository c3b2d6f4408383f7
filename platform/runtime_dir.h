// The one directory that holds every cross-process object of an installation.
#pragma once
#include <filesystem>
#include <string>

namespace platform {

// $TQ500_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tq500, else /tmp/tq500-<uid>; created 0700.
// Throws std::runtime_error with a clear text when the directory cannot be made or is unsafe
// (owned by another user, or writable by group or others).
std::filesystem::path runtimeDir();

// A path below the runtime directory. Each part of the sub-folder is created 0700 when missing
// (unless `create` is false: a missing part ends the walk, and the path is given as it would be)
// and checked as the runtime directory is: a symbolic link, a folder of another user or one that
// others can write to throws std::runtime_error. The sub-folder is relative without "..", the
// leaf a single name without '/' (empty gives the sub-folder itself); anything else throws
// std::invalid_argument.
std::filesystem::path runtimePath(const std::filesystem::path& subdir, const std::string& leaf,
                                  bool create = true);

}  // namespace platform
