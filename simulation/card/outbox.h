// What the card has to say to the PC, waiting for the mailbox: answers to commands first, then
// unsolicited messages (debug texts, command replies, user-interrupt codes), each in order.
// Messages may be due later (a late answer, a reply that takes a while). Guarded by the card's mutex.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace sim::card {

using Clock = std::chrono::steady_clock;

struct Message {
  enum class Kind { Code, DebugText, Reply };
  Kind kind = Kind::Code;
  uint8_t code = 0;
  std::string data;        // debug text or reply bytes
  uint16_t lengthField = 0; // length written beside the data (may differ from data.size() on purpose)

  static Message answer(uint8_t code) { return {Kind::Code, code, {}, 0}; }
};

enum class Lane { Answer, Unsolicited };

class Outbox {
 public:
  static constexpr size_t kLaneCapacity = 64;  // beyond it new messages are dropped

  void push(Lane lane, Message m, Clock::time_point due = {});
  // The next message to post; texts and replies only when dataAllowed.
  std::optional<Message> take(Clock::time_point now, bool dataAllowed);
  std::optional<Clock::time_point> nextDue() const;
  void clearAnswers();  // the card restarted: answers not yet given are gone
  size_t pending() const { return lanes_[0].size() + lanes_[1].size() + scheduled_.size(); }

 private:
  void promote(Clock::time_point now);
  void enqueue(Lane lane, Message m);

  std::deque<Message> lanes_[2];
  std::multimap<Clock::time_point, std::pair<Lane, Message>> scheduled_;
};

}  // namespace sim::card
