// The card's table of cyclic messages: frames it sends by itself every period (units of 0.1 ms),
// a given number of times or without end. Guarded by the card's mutex.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "card_layout.h"
#include "simulation/card/outbox.h"
#include "simulation/virtual_bus.h"

namespace sim::card {

class CyclicTable {
 public:
  static constexpr uint32_t kEndless = 0xFFFFFFFF;  // remaining count of an entry without end

  // A new entry, not yet enabled; none when the table is full or the period is 0.
  std::optional<uint8_t> add(const BusFrame& frame, uint32_t period, uint32_t times);
  bool enable(uint8_t slot, Clock::time_point now);
  bool disable(uint8_t slot);
  bool remove(uint8_t slot);
  std::optional<uint32_t> remaining(uint8_t slot) const;
  void clear() { entries_ = {}; }

  // Frames due up to now, in order; their entries move on.
  std::vector<BusFrame> due(Clock::time_point now);
  std::optional<Clock::time_point> nextDue() const;
  unsigned used() const;

 private:
  struct Entry {
    bool used = false;
    bool enabled = false;
    BusFrame frame;
    Clock::duration period{};
    uint32_t times = 0;  // 0 = without end
    uint32_t sent = 0;
    Clock::time_point next{};
  };
  Entry* find(uint8_t slot);
  const Entry* find(uint8_t slot) const;

  std::array<Entry, TQ500_CYCLIC_SLOTS> entries_{};
};

}  // namespace sim::card
