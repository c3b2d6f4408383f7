/*
 * Builds endpoint locations: the interface folder devices/<GUID> below the runtime directory, and
 * per instance its decimal number followed by .sock or .class.
 */
#include "platform/device_paths.h"

#include "platform/runtime_dir.h"

namespace platform {

std::string deviceInterfaceDir(const Guid& interfaceGuid, bool create) {
  return runtimePath(std::filesystem::path("devices") / toString(interfaceGuid), "", create).string();
}

std::string deviceSocketName(unsigned instance) { return std::to_string(instance) + ".sock"; }
std::string deviceClassName(unsigned instance) { return std::to_string(instance) + ".class"; }

}  // namespace platform
