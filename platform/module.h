// Loading libraries by their Windows-style names.
#pragma once

namespace platform {

using ModuleHandle = void*;

// "TQ500.Dll" -> libtq500.so, "VARNKBX.Dll" -> libvarnkbx.so (the extension in any case).
// Looked up beside the executable, then in $TQ500_LIBRARY_PATH, then by the system's search.
ModuleHandle loadLibrary(const char* windowsName);
void* getProcAddress(ModuleHandle module, const char* name);
bool freeLibrary(ModuleHandle module);

}  // namespace platform
