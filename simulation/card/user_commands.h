// The little command interpreter of the card's firmware: text commands from the PC, text replies.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sim::card {

struct UserReply {
  std::string text;            // 1 to 512 bytes
  std::optional<uint8_t> irq;  // answer code to send after the reply
};

struct CardFacts {
  std::function<std::string()> status;
  std::function<std::string()> time;
};

// help | echo <text> | time | status | irq <n>   (n 0 to 255, decimal or 0x hex)
UserReply runUserCommand(std::string_view command, const CardFacts& facts);

}  // namespace sim::card
