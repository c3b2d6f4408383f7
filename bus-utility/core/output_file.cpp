/*
 * Wraps one created file descriptor so writes go through platform::writeAll, and saves a whole
 * text in one call.
 */
#include "bus-utility/core/output_file.h"

#include "platform/disk_file.h"

namespace korvane {

OutputFile::OutputFile(const std::string& path)
    : fd_(platform::openDiskFile(path, platform::DiskOpen::CreateForReadingAndWriting).fd) {}

bool OutputFile::write(std::string_view bytes) { return fd_ && platform::writeAll(fd_.get(), bytes); }

void OutputFile::close() { fd_.reset(); }

SaveResult saveWholeFile(const std::string& path, std::string_view text) {
  OutputFile file(path);
  if (!file.isOpen()) return SaveResult::CreateFailed;
  // A failed write returns WriteFailed without removing the file it created.
  if (!file.write(text)) return SaveResult::WriteFailed;
  return SaveResult::Saved;
}

}  // namespace korvane
