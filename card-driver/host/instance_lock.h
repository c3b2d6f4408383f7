// One tq500drv per runtime directory: a second one would fight the first over the card state and
// endpoints, so it is told plainly who is there instead.
#pragma once
#include <filesystem>

#include "platform/unique_fd.h"

namespace tq500drv {

class InstanceLock {
 public:
  // Holds an exclusive lock on <runtimeDir>/tq500drv.lock until destroyed (or the process ends).
  // Throws std::runtime_error ("another tq500drv already runs in <dir>") when it is taken.
  explicit InstanceLock(const std::filesystem::path& runtimeDir);

 private:
  platform::UniqueFd fd_;
};

}  // namespace tq500drv
