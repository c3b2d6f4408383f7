// The canbus tool of this build on bus can0 at 125K, as a user runs it beside a card program.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/tests/support/spawned_process.h"

namespace tq500test {

inline std::string Canbus() { return std::string(TQ500_BIN_DIR) + "/canbus"; }

// `canbus send` of one frame in candump notation; true when the tool succeeded.
inline bool CanbusSend(const std::string& frame) {
  testsupport::SpawnedProcess send({Canbus(), "send", "can0", frame, "--bitrate", "125000"});
  return send.waitExit() == 0;
}

// `canbus dump` of can0 at 125K, read line by line.
class CanbusDump {
 public:
  using Clock = std::chrono::steady_clock;

  CanbusDump() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    tool_.emplace(std::vector<std::string>{Canbus(), "dump", "can0", "--bitrate", "125000"},
                  testsupport::SpawnOutput{.file = "", .fd = fds[1]});
    close(fds[1]);
    fd_ = fds[0];
  }
  ~CanbusDump() {
    if (tool_) tool_->stop(SIGTERM);
    if (fd_ >= 0) close(fd_);
  }
  // The next line, or none within the time.
  std::optional<std::string> line(int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[512];
      ssize_t n = read(fd_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Once the tool has attached to the bus: probe frames until one shows.
  bool waitAttached() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      if (!CanbusSend("7FF#")) return false;
      while (auto l = line(100))
        if (l->find("7FF#") != std::string::npos) return true;
    }
    return false;
  }
  // The frame text of the next line that is not a probe ("(time) can0 123#11"), with its time.
  std::optional<std::pair<std::string, double>> frame(int timeoutMs) {
    while (auto l = line(timeoutMs)) {
      const size_t space = l->rfind(' ');
      if (space == std::string::npos || l->substr(space + 1) == "7FF#") continue;
      return std::make_pair(l->substr(space + 1), std::stod(l->substr(1)));
    }
    return std::nullopt;
  }

 private:
  std::optional<testsupport::SpawnedProcess> tool_;
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace tq500test
