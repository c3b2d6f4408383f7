// A fresh runtime directory for one test process, removed at its end.
#pragma once
#include <stdlib.h>

#include <filesystem>
#include <string>

class TempRuntimeDir {
 public:
  // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the created path.
  // TQ500_RUNTIME_DIR is then overwritten for the whole process.
  TempRuntimeDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tq500drv-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    setenv("TQ500_RUNTIME_DIR", path_.c_str(), 1);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  ~TempRuntimeDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same directory a second time.
  TempRuntimeDir(const TempRuntimeDir&) = delete;
  TempRuntimeDir& operator=(const TempRuntimeDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};
