#include "simulation/card/state_dir.h"

#include <stdexcept>

#include "platform/runtime_dir.h"

namespace sim::card {

std::string defaultStateName(uint8_t switchNo) { return "card" + std::to_string(switchNo); }

std::filesystem::path cardStateDir(const std::string& name) {
  const bool charsOk = !name.empty() && name.size() <= 64 &&
                       name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") ==
                           std::string::npos;
  if (!charsOk || name == "." || name == "..") throw std::invalid_argument("bad card state name: " + name);
  // Made and checked as every folder of the runtime directory is: never through a link.
  return platform::runtimePath(std::filesystem::path("cards") / name, "");
}

}  // namespace sim::card
