/*
 * Opens a named file without blocking, keeps it only if fstat shows a regular file, then switches
 * back to blocking reads and writes and empties it for the create modes; the read and write
 * helpers repeat calls until done, retrying after signals.
 */
#include "platform/disk_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {

int openFlags(DiskOpen how) {
  switch (how) {
    case DiskOpen::Read: return O_RDONLY;
    case DiskOpen::CreateForWriting: return O_WRONLY | O_CREAT;
    case DiskOpen::CreateForReadingAndWriting: return O_RDWR | O_CREAT;
  }
  // Reached only for a value outside the three listed; such a value opens read-only.
  return O_RDONLY;
}

}  // namespace

DiskFile openDiskFile(const std::string& path, DiskOpen how) {
  DiskFile file;
  // Not truncated here: only a regular file may be emptied.
  UniqueFd fd(::open(path.c_str(), openFlags(how) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!fd) return file;
  if (::fstat(fd.get(), &file.status) != 0) {
    file.error = DiskFileError::StatusFailed;
    return file;
  }
  if (!S_ISREG(file.status.st_mode)) {
    file.error = DiskFileError::NotRegular;
    return file;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  // Failing here or at truncation leaves error at its default OpenFailed, and the descriptor
  // closes with `fd`.
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return file;
  if (how != DiskOpen::Read) {
    if (::ftruncate(fd.get(), 0) != 0) return file;
    // Keeps the returned status consistent with the now empty file.
    file.status.st_size = 0;
  }
  file.fd = std::move(fd);
  file.error = DiskFileError::None;
  return file;
}

std::optional<size_t> readUpTo(int fd, void* data, size_t size) {
  auto* out = static_cast<char*>(data);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, out + done, size - done);
    // End of file: returns the shorter count.
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

// A read error yields nullopt, which never equals `size`.
bool readExactly(int fd, void* data, size_t size) { return readUpTo(fd, data, size) == size; }

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure instead of looping forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace platform
