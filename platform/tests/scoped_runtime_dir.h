// A fresh runtime directory for one test, named by TQ500_RUNTIME_DIR while it lives.
#pragma once
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

// Makes a fresh directory and names it in TQ500_RUNTIME_DIR for the object's lifetime, then
// restores the variable and deletes the tree.
class ScopedRuntimeDir {
 public:
  ScopedRuntimeDir() {
    // mkdtemp replaces the XXXXXX suffix in place and creates the directory with mode 0700.
    std::string tmpl = (std::filesystem::temp_directory_path() / "tq500-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    if (const char* old = std::getenv("TQ500_RUNTIME_DIR")) previous_ = old;
    ::setenv("TQ500_RUNTIME_DIR", path_.c_str(), 1);
  }
  // Restores the previous value, or unsets the variable if there was none. Owner access to the top
  // directory is then given back so remove_all can enter it. Errors go to `ec`, so the destructor
  // never throws.
  ~ScopedRuntimeDir() {
    if (previous_)
      ::setenv("TQ500_RUNTIME_DIR", previous_->c_str(), 1);
    else
      ::unsetenv("TQ500_RUNTIME_DIR");
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ScopedRuntimeDir(const ScopedRuntimeDir&) = delete;
  ScopedRuntimeDir& operator=(const ScopedRuntimeDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  // Empty when the variable was unset at construction.
  std::optional<std::string> previous_;
};
