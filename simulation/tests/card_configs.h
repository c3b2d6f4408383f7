// Card configurations the card tests run with: one of each bridge kind.
#pragma once
#include <ostream>
#include <string>

#include "simulation/sim_card.h"

namespace simtest {

inline sim::CardConfig cardConfig(sim::BridgeKind kind, const std::string& bus = "cardbus") {
  sim::CardConfig c;
  c.bridge = kind;
  c.switchNo = 2;
  c.bus = bus;
  c.stateName = "card2";
  return c;
}

inline std::string kindName(sim::BridgeKind kind) {
  switch (kind) {
    case sim::BridgeKind::Direct9030: return "direct9030";
    case sim::BridgeKind::Direct9050: return "direct9050";
    case sim::BridgeKind::Strided: return "strided";
  }
  return "?";
}

}  // namespace simtest

namespace sim {

// The kind's name in ctest's names and failure messages, not a dump of its bytes.
inline void PrintTo(BridgeKind kind, std::ostream* os) { *os << simtest::kindName(kind); }

}  // namespace sim
