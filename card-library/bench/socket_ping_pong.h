// The floor under a control request: a bare ping-pong over a Unix stream socket between two
// processes. Polling, each side asks the socket again at once, without giving its processor away
// and without ever blocking, for the whole run; blocking, both sleep in the receive at once. Each
// side counts what it did, so that a floor can show it was of the kind it names.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "platform/device_wire.h"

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

// The sizes of TQ500_RxMsgCount on the wire, for floors that carry what it carries: the header
// and the port byte; the header, the result and the count.
constexpr uint32_t kRxMsgCountRequestBytes = sizeof(platform::wire::RequestHeader) + 1;
constexpr uint32_t kRxMsgCountReplyBytes = sizeof(platform::wire::ReplyHeader) + 3;

// Blocking rounds one at a time, for a caller that takes them between calls of its own, on the same
// thread: then the floor and the calls run on the same processor, beside the same other load, which
// on a machine whose processors are not alike (a virtual machine's, beside busy neighbours) the
// floor of a run of its own does not. The serving side is a process of its own that sleeps in its
// receive.
class BlockingRounds {
 public:
  BlockingRounds(uint32_t requestBytes, uint32_t replyBytes, const std::vector<int>& serverCores);
  ~BlockingRounds();
  BlockingRounds(const BlockingRounds&) = delete;
  BlockingRounds& operator=(const BlockingRounds&) = delete;
  explicit operator bool() const { return server_ > 0; }

  bool round();  // one request and its reply, the caller asleep in the receive
  pid_t server() const { return server_; }
  uint64_t blockingReceives() const { return blockingReceives_; }  // the caller's
  // The serving side's voluntary context switches so far: each a receive it slept in.
  uint64_t serverSleeps() const;
  // The serving side's time on a processor so far, to the nanosecond, in seconds.
  double serverRunSeconds() const;

 private:
  int fd_ = -1;
  pid_t server_ = -1;
  std::vector<uint8_t> request_, reply_;
  uint64_t blockingReceives_ = 0;
};

}  // namespace bench
