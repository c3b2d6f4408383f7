#include "bus-utility/core/output_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace korvane {

OutputFile::OutputFile(const std::string& path)
    : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)) {}

bool OutputFile::write(std::string_view bytes) {
  if (!fd_) return false;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void OutputFile::close() { fd_.reset(); }

SaveResult saveWholeFile(const std::string& path, std::string_view text) {
  OutputFile file(path);
  if (!file.isOpen()) return SaveResult::CreateFailed;
  if (!file.write(text)) return SaveResult::WriteFailed;
  return SaveResult::Saved;
}

}  // namespace korvane
