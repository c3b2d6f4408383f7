// Temporary minimal runtime directory (replaced by the full one).
#include "platform/runtime_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace platform {

std::filesystem::path runtimeDir() {
  std::filesystem::path dir;
  if (const char* d = std::getenv("TQ500_RUNTIME_DIR"); d && *d) {
    dir = d;
  } else if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) {
    dir = std::filesystem::path(x) / "tq500";
  } else {
    dir = "/tmp/tq500-" + std::to_string(getuid());
  }
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create runtime directory " + dir.string());
  return dir;
}

std::filesystem::path runtimePath(const std::filesystem::path& subdir, const std::string& leaf) {
  auto dir = runtimeDir() / subdir;
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot create " + dir.string());
  return dir / leaf;
}

}  // namespace platform
