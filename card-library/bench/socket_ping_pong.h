// The floor under a control request: a bare ping-pong over a Unix stream socket between two
// processes. Polling, each side asks the socket again at once, without giving its processor away
// and without ever blocking, for the whole run; blocking, both sleep in the receive at once. Each
// side counts what it did, so that a floor can show it was of the kind it names.
#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

namespace bench {

struct PingPong {
  std::vector<uint32_t> ns;  // round trips in nanoseconds; empty when a side failed
  // Over the timed rounds: each side's CPU in seconds, the receives that could block, and the
  // times a side gave its processor up of its own accord (voluntary context switches).
  double clientCpuSeconds = 0, serverCpuSeconds = 0;
  uint64_t blockingReceives = 0;
  uint64_t clientSleeps = 0, serverSleeps = 0;
};

enum class PingPongKind { Polling, Blocking };

struct PingPongSetup {
  int rounds = 0, warmUp = 0;
  uint32_t requestBytes = 0, replyBytes = 0;
  PingPongKind kind = PingPongKind::Blocking;
  std::chrono::nanoseconds period{0};  // 0: back to back; else one round each period
  // The cores each side runs on; empty: wherever the scheduler puts it.
  std::vector<int> clientCores, serverCores;
};

PingPong socketPingPong(const PingPongSetup& setup);

}  // namespace bench
