/*
 * Holds messages in two FIFO lanes, answers ahead of unsolicited ones, with messages due later
 * parked in a time-ordered multimap until take moves those now due into their lane. take serves
 * only the first non-empty lane, so a text or reply at its front while data is barred holds back
 * everything behind it, including codes of the other lane.
 */
#include "simulation/card/outbox.h"

#include <iterator>

namespace sim::card {

void Outbox::enqueue(Lane lane, Message m) {
  auto& q = lanes_[lane == Lane::Answer ? 0 : 1];
  if (q.size() < kLaneCapacity) q.push_back(std::move(m));
}

void Outbox::push(Lane lane, Message m, Clock::time_point due) {
  if (due <= Clock::now()) {
    enqueue(lane, std::move(m));
    return;
  }
  // Messages with equal due times keep their push order, since the multimap inserts each new key
  // after its equal keys.
  scheduled_.emplace(due, std::make_pair(lane, std::move(m)));
}

void Outbox::promote(Clock::time_point now) {
  while (!scheduled_.empty() && scheduled_.begin()->first <= now) {
    auto node = scheduled_.extract(scheduled_.begin());
    enqueue(node.mapped().first, std::move(node.mapped().second));
  }
}

std::optional<Message> Outbox::take(Clock::time_point now, bool dataAllowed) {
  promote(now);
  for (auto& q : lanes_) {
    if (q.empty()) continue;
    if (q.front().kind != Message::Kind::Code && !dataAllowed) return std::nullopt;
    Message m = std::move(q.front());
    q.pop_front();
    return m;
  }
  return std::nullopt;
}

std::optional<Clock::time_point> Outbox::nextDue() const {
  if (scheduled_.empty()) return std::nullopt;
  return scheduled_.begin()->first;
}

void Outbox::clearAnswers() {
  lanes_[0].clear();
  for (auto it = scheduled_.begin(); it != scheduled_.end();) {
    it = it->second.first == Lane::Answer ? scheduled_.erase(it) : std::next(it);
  }
}

}  // namespace sim::card
