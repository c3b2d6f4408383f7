// Clients that claim a server's resources and never finish what they began: the adversary of the
// flood tests and benchmarks. Run one in a process of its own (a forked child), which it may fill
// with descriptors.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/tests/support/forked_child.h"

namespace testsupport {

// What a flood process tells the process that watches it, in memory the two share.
struct FloodCounters {
  std::atomic<uint64_t> held{0};    // connections open now
  std::atomic<uint64_t> made{0};    // connections made in all
  std::atomic<uint64_t> closed{0};  // connections the server closed
  std::atomic<int> full{0};         // 1 once `count` connections were open at one time
  std::atomic<int> failed{0};       // 1 when it could not go on (no socket to be had)
};

// A device client's hello alone.
std::string deviceHello();
// A device client's hello and a request header that announces `declared` input bytes, followed by
// `sent` of them.
std::string halfWrittenRequest(uint32_t declared, size_t sent);
// A window message header that announces `declared` bytes, followed by `sent` of them.
std::string halfWrittenWindowMessage(uint32_t declared, size_t sent);

// Keeps `count` connections to the Unix socket at `path`, each of which sent `bytes` as soon as it
// was connected and nothing after; with `remake`, a connection the server closes is made again.
// Runs until the process is killed. Raises its soft descriptor limit to the hard one first.
[[noreturn]] void runConnectionFlood(const std::string& path, const std::string& bytes, size_t count,
                                     bool remake, FloodCounters* counters);

// runConnectionFlood in a forked piece of the test (forkTestPiece), killed with the object or
// after `limitSeconds`.
class FloodProcess {
 public:
  FloodProcess(const std::string& path, const std::string& bytes, size_t count, bool remake,
               unsigned limitSeconds = kChildLimitSeconds);
  ~FloodProcess();
  FloodProcess(const FloodProcess&) = delete;
  FloodProcess& operator=(const FloodProcess&) = delete;

  const FloodCounters& counters() const { return *counters_; }
  pid_t pid() const { return pid_; }
  // Ends the flood at once: every connection it holds closes.
  void stop();

 private:
  FloodCounters* counters_;  // shared with the child
  pid_t pid_ = -1;
};

}  // namespace testsupport
