// This build tree installed as `cmake --install` installs it, into a folder of the test's own,
// and the files found below a folder afterwards.
#pragma once
#include <filesystem>
#include <set>
#include <string>

#include "packaging/tests/shell.h"

namespace packagingtest {

// `cmake --install` of the build tree into `prefix`: all of it, or only `component`; below
// `destdir` when one is given (DESTDIR). Run in `dir`, logged to install.log there.
inline ShellResult installBuildTree(const std::filesystem::path& dir, const std::filesystem::path& prefix,
                                    const std::string& component = "", const std::string& destdir = "") {
  std::string command = quoted(CMAKE_COMMAND_PATH) + " --install " + quoted(TQ500_BUILD_DIR) +
                        " --prefix " + quoted(prefix.string());
  if (!component.empty()) command += " --component " + quoted(component);
  if (!destdir.empty()) command = "DESTDIR=" + quoted(destdir) + " " + command;
  return shell(dir, command, dir / ("install" + component + ".log"));
}

// Every file and link below `root` (folders not), as paths below it.
inline std::set<std::string> filesBelow(const std::filesystem::path& root) {
  std::set<std::string> found;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (!it->is_directory() || it->is_symlink()) found.insert(it->path().lexically_relative(root).string());
  return found;
}

}  // namespace packagingtest
