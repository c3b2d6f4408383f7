// Debugger output to a file or standard error.
#include "platform/debug_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/unique_fd.h"

namespace platform {
namespace {

// Each line goes out in one write(); with O_APPEND the kernel places it whole at the end of the
// file, so lines of several threads and processes never interleave.
void writeLine(int fd, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // output for a debugger is best effort
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void outputDebugString(std::string_view text) {
  const char* sink = std::getenv("TQ500_DEBUG_OUTPUT");
  if (!sink || !*sink) return;
  std::string line(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  if (std::strcmp(sink, "stderr") == 0) {
    writeLine(STDERR_FILENO, line);
    return;
  }
  UniqueFd fd(::open(sink, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
  if (fd) writeLine(fd.get(), line);
}

}  // namespace platform
