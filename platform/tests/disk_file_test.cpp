// Files the user names: only regular files are taken, and nothing else is waited on or emptied.
#include "platform/disk_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/tests/support/fifo_guard.h"
#include "platform/tests/support/runtime_dir.h"

namespace platform {
namespace {

// Each case opens one path and checks the error, and that a descriptor is held exactly when the
// error is None; a directory, /dev/null and FIFOs are refused as NotRegular, except a FIFO opened
// only for writing, which fails at the open.
TEST(DiskFile, OnlyRegularFilesAreTaken) {
  testsupport::RuntimeDir dir;
  const std::string file = (dir.path() / "file.txt").string();
  std::ofstream(file) << "twelve bytes";
  struct Case {
    std::string path;
    DiskOpen how;
    DiskFileError error;
  } cases[] = {
      {file, DiskOpen::Read, DiskFileError::None},
      {(dir.path() / "missing").string(), DiskOpen::Read, DiskFileError::OpenFailed},
      {dir.path().string(), DiskOpen::Read, DiskFileError::NotRegular},
      {"/dev/null", DiskOpen::CreateForWriting, DiskFileError::NotRegular},
      {(dir.path() / "fifo-r").string(), DiskOpen::Read, DiskFileError::NotRegular},
      {(dir.path() / "fifo-rw").string(), DiskOpen::CreateForReadingAndWriting, DiskFileError::NotRegular},
      // Nobody reads: refused at the open.
      {(dir.path() / "fifo-w").string(), DiskOpen::CreateForWriting, DiskFileError::OpenFailed},
  };
  for (const Case& c : cases) {
    // Any path containing "fifo" gets a guard made before the open and checked after it, so an
    // open that hangs on a FIFO nobody else opened fails the case.
    const bool fifo = c.path.find("fifo") != std::string::npos;
    std::optional<testsupport::FifoGuard> guard;
    if (fifo) guard.emplace(c.path);
    const DiskFile opened = openDiskFile(c.path, c.how);
    if (guard) {
      EXPECT_TRUE(guard->stepReturnedByItself()) << c.path;
    }
    EXPECT_EQ(opened.error, c.error) << c.path;
    EXPECT_EQ(static_cast<bool>(opened.fd), c.error == DiskFileError::None) << c.path;
  }
  // The plain file is read back: readExactly fails when fewer bytes remain than asked, while
  // readUpTo returns the count it got (10 from offset 2 of 12, then 0 at the end) and nullopt on a
  // bad descriptor.
  DiskFile read = openDiskFile(file, DiskOpen::Read);
  char text[13] = {};
  EXPECT_EQ(read.status.st_size, 12);
  EXPECT_TRUE(readExactly(read.fd.get(), text, 12));
  EXPECT_STREQ(text, "twelve bytes");
  EXPECT_FALSE(readExactly(read.fd.get(), text, 1));  // at its end
  ASSERT_EQ(::lseek(read.fd.get(), 2, SEEK_SET), 2);
  EXPECT_EQ(readUpTo(read.fd.get(), text, sizeof text), std::optional<size_t>(10));  // stops at the end
  EXPECT_EQ(readUpTo(read.fd.get(), text, sizeof text), std::optional<size_t>(0));
  EXPECT_EQ(readUpTo(-1, text, sizeof text), std::nullopt);

  // CreateForWriting truncates an existing regular file, so after three bytes are written its size
  // is 3, not 12.
  DiskFile written = openDiskFile(file, DiskOpen::CreateForWriting);  // emptied
  ASSERT_EQ(written.error, DiskFileError::None);
  EXPECT_TRUE(writeAll(written.fd.get(), "new"));
  EXPECT_EQ(std::filesystem::file_size(file), 3u);
}

}  // namespace
}  // namespace platform
