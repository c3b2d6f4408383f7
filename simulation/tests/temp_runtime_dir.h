// A fresh runtime directory for one test process, removed again at the end.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace simtest {

class TempRuntimeDir {
 public:
  TempRuntimeDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tq500-simtest-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    if (const char* old = getenv("TQ500_RUNTIME_DIR")) previous_ = old;
    setenv("TQ500_RUNTIME_DIR", path_.c_str(), 1);
  }
  // Restores the previous directory, so that later tests of the process do not re-create this one.
  ~TempRuntimeDir() {
    if (previous_.empty()) unsetenv("TQ500_RUNTIME_DIR");
    else setenv("TQ500_RUNTIME_DIR", previous_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempRuntimeDir(const TempRuntimeDir&) = delete;
  TempRuntimeDir& operator=(const TempRuntimeDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string previous_;
};

}  // namespace simtest
