// The floor under a control request: a bare ping-pong over a Unix stream socket between two
// processes. Polling, each side asks the socket again at once (without giving its processor away
// between asks) for a while before it sleeps; blocking, both sleep in the receive at once.
#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

namespace bench {

struct PingPong {
  std::vector<uint32_t> ns;  // round trips in nanoseconds; empty when the child failed
  double cpuSeconds = 0;     // both sides together, over the timed rounds
};

struct PingPongSetup {
  int rounds = 0, warmUp = 0;
  uint32_t requestBytes = 0, replyBytes = 0;
  std::chrono::nanoseconds clientSpin{0}, serverSpin{0};
  std::chrono::nanoseconds period{0};  // 0: back to back; else one round each period
};

PingPong socketPingPong(const PingPongSetup& setup);

}  // namespace bench
