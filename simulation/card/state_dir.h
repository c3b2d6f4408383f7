// Where a simulated card keeps its state: <runtime dir>/cards/<state name>/.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace sim::card {

std::string defaultStateName(uint8_t switchNo);  // "card<switch number>"
// Creates the folder (mode 0700). Throws std::invalid_argument for a name that is not 1 to 64 of
// [A-Za-z0-9_.-] or is "." or "..".
std::filesystem::path cardStateDir(const std::string& stateName);

}  // namespace sim::card
