#include "simulation/card/state_dir.h"

#include <sys/stat.h>

#include <stdexcept>

#include "platform/runtime_dir.h"

namespace sim::card {

std::string defaultStateName(uint8_t switchNo) { return "card" + std::to_string(switchNo); }

std::filesystem::path cardStateDir(const std::string& name) {
  const bool charsOk = !name.empty() && name.size() <= 64 &&
                       name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.-") ==
                           std::string::npos;
  if (!charsOk || name == "." || name == "..") throw std::invalid_argument("bad card state name: " + name);
  const auto cards = platform::runtimeDir() / "cards";
  const auto dir = cards / name;
  for (const auto& d : {cards, dir}) {
    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error("cannot create " + d.string());
    }
  }
  return dir;
}

}  // namespace sim::card
