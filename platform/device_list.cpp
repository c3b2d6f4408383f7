// Discovery of the device endpoints of an interface.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/device_interface.h"
#include "platform/device_paths.h"
#include "platform/unix_socket.h"

namespace platform {

std::vector<DeviceInterfaceEntry> listDeviceInterfaces(const Guid& interfaceGuid) {
  std::vector<DeviceInterfaceEntry> found;
  std::error_code ec;
  std::string dir;
  try {
    dir = deviceInterfaceDir(interfaceGuid, false);
  } catch (const std::exception&) {
    return found;  // no usable runtime directory: no devices
  }
  // On an error such as a missing folder, ec is set and the loop runs zero times, so an empty list
  // is returned.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    // ".sock" is five characters, so six is the least that leaves a digit before it.
    if (name.size() < 6 || !name.ends_with(".sock")) continue;
    std::string number = name.substr(0, name.size() - 5);
    // At most nine digits keeps the value below 10^9, which fits a 32-bit unsigned.
    if (number.size() > 9 || !std::all_of(number.begin(), number.end(), [](unsigned char ch) { return std::isdigit(ch); })) continue;
    unsigned instance = unsigned(std::strtoul(number.c_str(), nullptr, 10));
    // "007.sock" parses to 7, whose own name is "7.sock", so it is skipped and each instance has
    // one spelling.
    if (name != deviceSocketName(instance)) continue;  // leading zeros: not ours

    std::ifstream classFile(dir + "/" + deviceClassName(instance));
    std::string text;
    // A missing or empty class file leaves the endpoint out.
    if (!std::getline(classFile, text)) continue;
    auto setupClass = parseGuid(text);
    if (!setupClass) continue;

    std::string path = entry.path().string();
    if (!serverListens(path)) continue;  // its server is gone
    found.push_back({path, *setupClass, instance});
  }
  // Directory order is unspecified; this yields 2 before 10, not "10.sock" before "2.sock".
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.instance < b.instance; });
  return found;
}

}  // namespace platform
