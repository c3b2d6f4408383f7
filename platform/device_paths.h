// Where device endpoints live: devices/<interface GUID>/<instance>.sock, with the setup class in
// <instance>.class beside it.
#pragma once
#include <string>

#include "platform/guid.h"

namespace platform {

// The folder of an interface below the runtime directory; create makes it when missing. The
// folders are checked as the runtime directory is (std::runtime_error for a link, a folder of
// another user or one others can write to).
std::string deviceInterfaceDir(const Guid& interfaceGuid, bool create);
std::string deviceSocketName(unsigned instance);
std::string deviceClassName(unsigned instance);

}  // namespace platform
