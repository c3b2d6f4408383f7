// The floor under a control request: a bare ping-pong over a Unix stream socket between two
// processes, each side spinning as the device client and server do before they sleep.
#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

namespace bench {

// Round trips in nanoseconds, `rounds` of them after `warmUp`; empty when the child failed.
// Request and reply carry the given byte counts.
std::vector<uint32_t> socketPingPong(int rounds, int warmUp, uint32_t requestBytes, uint32_t replyBytes,
                                     std::chrono::nanoseconds clientSpin, std::chrono::nanoseconds serverSpin);

}  // namespace bench
