// Files that the user names. They are opened without waiting (a FIFO or a device would hold the
// caller until someone opens its other end) and taken only when the descriptor turns out to be a
// regular file, before a byte is read or written: a FIFO must neither hold the program up nor pass
// for an empty file.
#pragma once
#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

enum class DiskOpen {
  Read,                        // an existing file
  CreateForWriting,            // created when missing, emptied once known to be a regular file
  CreateForReadingAndWriting,  // the same, open for reading too
};

enum class DiskFileError {
  None,
  OpenFailed,    // no such file, no right to it, or a FIFO without a reader to write to
  StatusFailed,  // its status could not be read
  NotRegular,    // a directory, FIFO, socket or device
};

struct DiskFile {
  UniqueFd fd;  // open only when error is None
  struct stat status {};
  DiskFileError error = DiskFileError::OpenFailed;
};

DiskFile openDiskFile(const std::string& path, DiskOpen how);

// Up to `size` bytes, fewer only at the end of the file; nothing when reading fails.
std::optional<size_t> readUpTo(int fd, void* data, size_t size);
// Exactly `size` bytes; false when fewer arrive.
bool readExactly(int fd, void* data, size_t size);
// Every byte; false when not everything could be written.
bool writeAll(int fd, std::string_view bytes);

}  // namespace platform
