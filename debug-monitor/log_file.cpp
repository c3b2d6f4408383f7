/*
 * Judges a file's bytes by the log lines they would make before any of them reaches the view.
 * logLinesOfFile counts the wrapped lines, fitsLog applies the 9999-line limit, and readLogFile
 * checks the size, reads at most one byte over it and gives the bytes only when both checks pass.
 */
#include "debug-monitor/log_file.h"

#include <algorithm>

#include "platform/disk_file.h"

namespace monitor {

std::optional<std::size_t> logLinesOfFile(std::string_view bytes) {
  std::size_t lines = 0;
  std::size_t lineStart = 0;
  // Once the count passes 9999 the scan stops early, so a file far over the limit is not walked to
  // its end.
  for (std::size_t i = 0; i <= bytes.size() && !exceedsLineLimit(lines); ++i) {
    const bool end = i == bytes.size();
    if (!end && bytes[i] != '\r' && bytes[i] != '\n') continue;
    const std::size_t length = i - lineStart;
    if (length > kMaxLogFileLineCharacters) return std::nullopt;
    // A 250-character line counts (250 + 99) / 100 = 3; an empty line counts 1.
    lines += std::max<std::size_t>(1, (length + kLogLineCharacters - 1) / kLogLineCharacters);
    // CR LF is one break: the LF is skipped so that it does not end a second, empty line.
    if (!end && bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    lineStart = i + 1;
  }
  return lines;
}

bool fitsLog(std::string_view bytes) {
  const std::optional<std::size_t> lines = logLinesOfFile(bytes);
  return lines && !exceedsLineLimit(*lines);
}

std::optional<std::string> readLogFile(const std::string& path) {
  const platform::DiskFile disk = platform::openDiskFile(path, platform::DiskOpen::Read);
  if (disk.error != platform::DiskFileError::None) return std::nullopt;
  if (static_cast<std::size_t>(disk.status.st_size) > kMaxLogFileBytes) return std::nullopt;
  // One byte more than fits tells a file that grew meanwhile.
  std::string bytes(kMaxLogFileBytes + 1, '\0');
  const std::optional<std::size_t> got = platform::readUpTo(disk.fd.get(), bytes.data(), bytes.size());
  if (!got) return std::nullopt;
  bytes.resize(*got);
  if (*got > kMaxLogFileBytes || !fitsLog(bytes)) return std::nullopt;
  return bytes;
}

}  // namespace monitor
