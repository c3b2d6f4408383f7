/*
 * Keeps the card's cyclic messages in fixed slots. add takes the lowest free slot, and enable
 * starts an entry's schedule. due, called with the current time, returns each frame that fell due
 * and advances its entry, turning the entry off once its count is reached.
 */
#include "simulation/card/cyclic_table.h"

namespace sim::card {
namespace {
// A card that fell this far behind (a stalled host) starts its period afresh instead of bursting.
constexpr auto kMaxLag = std::chrono::milliseconds(100);
}

CyclicTable::Entry* CyclicTable::find(uint8_t slot) {
  return slot < entries_.size() && entries_[slot].used ? &entries_[slot] : nullptr;
}
const CyclicTable::Entry* CyclicTable::find(uint8_t slot) const {
  return slot < entries_.size() && entries_[slot].used ? &entries_[slot] : nullptr;
}

std::optional<uint8_t> CyclicTable::add(const BusFrame& frame, uint32_t period, uint32_t times) {
  if (period == 0) return std::nullopt;
  for (uint8_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].used) continue;
    Entry& e = entries_[i];
    e = Entry{};
    e.used = true;
    e.frame = frame;
    // Periods come in units of 0.1 ms, so 50 becomes 5000 microseconds, which is 5 ms.
    e.period = std::chrono::microseconds(uint64_t(period) * 100);
    e.times = times;
    return i;
  }
  return std::nullopt;
}

bool CyclicTable::enable(uint8_t slot, Clock::time_point now) {
  Entry* e = find(slot);
  if (!e) return false;
  if (e->times && e->sent >= e->times) e->sent = 0;  // a finished entry runs again
  // Enabling an entry that is already running keeps its schedule, while a disabled one becomes due
  // at once.
  if (!e->enabled) e->next = now;
  e->enabled = true;
  return true;
}

bool CyclicTable::disable(uint8_t slot) {
  Entry* e = find(slot);
  if (!e) return false;
  e->enabled = false;
  return true;
}

bool CyclicTable::remove(uint8_t slot) {
  Entry* e = find(slot);
  if (!e) return false;
  *e = Entry{};
  return true;
}

std::optional<uint32_t> CyclicTable::remaining(uint8_t slot) const {
  const Entry* e = find(slot);
  if (!e) return std::nullopt;
  // An entry without end reports kEndless, and a finished one reports 0 until enable resets it.
  return e->times ? e->times - e->sent : kEndless;
}

std::vector<BusFrame> CyclicTable::due(Clock::time_point now) {
  std::vector<BusFrame> out;
  for (Entry& e : entries_) {
    if (!e.used || !e.enabled) continue;
    if (now - e.next > kMaxLag) e.next = now;
    // Below kMaxLag the entry catches up: a 10 ms period found 35 ms behind sends four frames, for
    // next, next+10, next+20 and next+30. The output is grouped by slot, not merged by time.
    while (e.enabled && e.next <= now) {
      out.push_back(e.frame);
      ++e.sent;
      e.next += e.period;
      if (e.times && e.sent >= e.times) e.enabled = false;
    }
  }
  return out;
}

std::optional<Clock::time_point> CyclicTable::nextDue() const {
  std::optional<Clock::time_point> first;
  for (const Entry& e : entries_) {
    if (e.used && e.enabled && (!first || e.next < *first)) first = e.next;
  }
  return first;
}

unsigned CyclicTable::used() const {
  unsigned n = 0;
  for (const Entry& e : entries_) n += e.used;
  return n;
}

}  // namespace sim::card
