// The line protocol of a card's control socket, shared by the server in the card and the client.
// One request line, one answer line: "ok[ <payload>]" or "error <reason>".
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim::card {

constexpr size_t kControlLineMax = 64 * 1024;

std::optional<uint32_t> parseNumber(std::string_view s);  // decimal or 0x hex
std::string toHex(std::string_view bytes);
std::optional<std::string> fromHex(std::string_view hex);

}  // namespace sim::card
