// Loading libraries by their Windows-style names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

using ModuleHandle = void*;

// The file a Windows-style name stands for: "TQ500.Dll" -> libtq500.so.1, "VARNKBX.Dll" ->
// libvarnkbx.so.1 (the extension in any case). The runtime name, with the ABI number these
// programs are built for, so no development files are needed. Empty for a name it refuses.
std::optional<std::string> sharedObjectName(std::string_view windowsName);

// Looked up beside the executable, then in $TQ500_LIBRARY_PATH, then by the system's search.
ModuleHandle loadLibrary(const char* windowsName);
void* getProcAddress(ModuleHandle module, const char* name);
bool freeLibrary(ModuleHandle module);

}  // namespace platform
