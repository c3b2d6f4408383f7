#include "platform/device_paths.h"

#include "platform/runtime_dir.h"
#include "platform/unix_socket.h"

namespace platform {

std::string deviceInterfaceDir(const Guid& interfaceGuid, bool create) {
  std::string devices = (runtimeDir() / "devices").string();
  std::string dir = devices + "/" + toString(interfaceGuid);
  if (create) {
    ensureDir(devices);
    ensureDir(dir);
  }
  return dir;
}

std::string deviceSocketName(unsigned instance) { return std::to_string(instance) + ".sock"; }
std::string deviceClassName(unsigned instance) { return std::to_string(instance) + ".class"; }

}  // namespace platform
