#include "platform/tests/support/runtime_dir.h"

#include <stdlib.h>

#include <stdexcept>
#include <system_error>

namespace testsupport {

namespace {

std::filesystem::path makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tq500-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

RuntimeDir::RuntimeDir(const char* variable) : path_(makeTempDir()), env_(variable, path_.c_str()) {}

RuntimeDir::~RuntimeDir() {
  std::error_code ec;
  // A test may have taken the owner's rights away to provoke a refusal.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testsupport
