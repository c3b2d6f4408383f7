// Libraries loaded by their Windows-style file names.
#include "platform/module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// "TQ500.Dll" -> "libtq500.so.1". A name without extension means a .dll, as on its home system;
// other extensions and anything that looks like a path are refused.
std::optional<std::string> sharedObjectName(std::string_view windowsName) {
  if (windowsName.empty() || windowsName.find_first_of("/\\") != std::string_view::npos)
    return std::nullopt;
  std::string base(windowsName);
  for (char& c : base) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (base.ends_with(".dll"))
    base.resize(base.size() - 4);
  else if (base.find('.') != std::string::npos)
    return std::nullopt;
  if (base.empty()) return std::nullopt;
  return "lib" + base + ".so." TQ500_SOVERSION;
}

namespace {

namespace fs = std::filesystem;

fs::path executableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

// The first place that holds the file decides; a broken library there is not skipped for another.
std::optional<fs::path> findInDirectories(const std::string& file) {
  std::error_code ec;
  if (fs::path dir = executableDir(); !dir.empty() && fs::exists(dir / file, ec)) return dir / file;
  if (const char* list = std::getenv("TQ500_LIBRARY_PATH")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      std::size_t colon = rest.find(':');
      std::string_view dir = rest.substr(0, colon);
      if (!dir.empty() && fs::exists(fs::path(dir) / file, ec)) return fs::path(dir) / file;
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return std::nullopt;
}

}  // namespace

ModuleHandle loadLibrary(const char* windowsName) {
  if (!windowsName) return nullptr;
  std::optional<std::string> file = sharedObjectName(windowsName);
  if (!file) return nullptr;
  if (std::optional<fs::path> found = findInDirectories(*file))
    return ::dlopen(found->c_str(), RTLD_NOW | RTLD_LOCAL);
  return ::dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* getProcAddress(ModuleHandle module, const char* name) {
  if (!module || !name) return nullptr;
  return ::dlsym(module, name);
}

bool freeLibrary(ModuleHandle module) { return module && ::dlclose(module) == 0; }

}  // namespace platform
