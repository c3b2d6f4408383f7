/*
 * Parses one text command: it trims spaces and NULs, splits off the first word, and answers help,
 * echo, time, status or irq. Anything else, including time or status followed by text, is reported
 * as unknown.
 */
#include "simulation/card/user_commands.h"

#include <cctype>
#include <charconv>

#include "card_layout.h"

namespace sim::card {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (std::isspace(uint8_t(s.front())) || s.front() == '\0')) s.remove_prefix(1);
  while (!s.empty() && (std::isspace(uint8_t(s.back())) || s.back() == '\0')) s.remove_suffix(1);
  return s;
}

std::optional<uint8_t> parseCode(std::string_view s) {
  int base = 10;
  // The 0x prefix switches to hex only when digits follow it: "0x1F" gives 31, a bare "0x" fails
  // at the x, and "256" or trailing text gives nothing.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    base = 16;
  }
  unsigned v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc{} || end != s.data() + s.size() || v > 255) return std::nullopt;
  return uint8_t(v);
}

}  // namespace

UserReply runUserCommand(std::string_view command, const CardFacts& facts) {
  const std::string_view line = trim(command);
  const size_t space = line.find_first_of(" \t\r\n");
  const std::string_view word = line.substr(0, space);
  const std::string_view rest = space == std::string_view::npos ? std::string_view{} : trim(line.substr(space));

  if (line.empty()) return {"empty command", std::nullopt};
  if (word == "help") return {"commands: help, echo <text>, time, status, irq <n>", std::nullopt};
  // An echo without text answers a single space, so the reply is at least one byte.
  if (word == "echo") return {rest.empty() ? std::string(" ") : std::string(rest), std::nullopt};
  if (word == "time" && rest.empty()) return {facts.time(), std::nullopt};
  if (word == "status" && rest.empty()) return {facts.status(), std::nullopt};
  if (word == "irq") {
    if (auto code = parseCode(rest)) return {"irq " + std::to_string(*code), code};
    return {"irq needs a code 0 to 255", std::nullopt};
  }
  std::string reply = "unknown command: " + std::string(word);
  // The unknown word comes from the caller, so this reply is cut to TQ500_REPLY_MAX.
  if (reply.size() > TQ500_REPLY_MAX) reply.resize(TQ500_REPLY_MAX);
  return {reply, std::nullopt};
}

}  // namespace sim::card
