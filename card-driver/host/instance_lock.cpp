#include "card-driver/host/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tq500drv {

InstanceLock::InstanceLock(const std::filesystem::path& runtimeDir) {
  const auto path = runtimeDir / "tq500drv.lock";
  fd_.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd_) throw std::runtime_error("cannot open " + path.string() + ": " + std::strerror(errno));
  // flock is released by the kernel when the process dies, so a crashed host leaves no stale lock.
  if (::flock(fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) throw std::runtime_error("another tq500drv already runs in " + runtimeDir.string());
    throw std::runtime_error("cannot lock " + path.string() + ": " + std::strerror(errno));
  }
}

}  // namespace tq500drv
