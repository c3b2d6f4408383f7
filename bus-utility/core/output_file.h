// A regular file created (or emptied) for writing; every write either lands whole or reports
// failure. Anything else under the name (a FIFO, a device, a directory) counts as not created.
#pragma once
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace korvane {

class OutputFile {
 public:
  // Creates or empties; check with isOpen().
  explicit OutputFile(const std::string& path);
  bool isOpen() const { return static_cast<bool>(fd_); }
  // False when not everything could be written.
  bool write(std::string_view bytes);
  void close();

 private:
  platform::UniqueFd fd_;
};

enum class SaveResult { Saved, CreateFailed, WriteFailed };
// The whole text into a new file at `path`.
SaveResult saveWholeFile(const std::string& path, std::string_view text);

}  // namespace korvane
