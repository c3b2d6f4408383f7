// A virtual CAN bus: a named medium in the runtime directory that any number of processes attach to.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

constexpr const char* kDefaultBus = "can0";

// Whether a bus of that name was created in the runtime directory (buses live until it is removed).
bool busExists(const std::string& busName);
// The buses of the runtime directory, sorted by name.
std::vector<std::string> busNames();

struct BusFrame {
  uint32_t id = 0;
  bool extended = false;  // 29-bit identifier
  bool remote = false;
  uint8_t len = 0;        // 0 to 8
  uint8_t data[8] = {};
  uint32_t bitrate = 0;   // the sender's bit rate, bits per second
  uint64_t timestampNs = 0;  // CLOCK_MONOTONIC of the sending, set by send()
};

class BusNode {
 public:
  // Attaches to the bus of that name, creating it when it does not exist. Names are 1 to 64 of
  // [A-Za-z0-9_.-], neither "." nor ".." and not starting with '-'. Throws std::runtime_error.
  static std::unique_ptr<BusNode> attach(const std::string& busName, uint32_t bitrate = 125000);
  ~BusNode();
  BusNode(const BusNode&) = delete;
  BusNode& operator=(const BusNode&) = delete;

  void setBitrate(uint32_t bitrate);  // frames of other bit rates are not received
  uint32_t bitrate() const;

  // Puts the frame on the bus with this node's bit rate; never waits for readers. False (nothing
  // sent) when the length is above 8 or the identifier does not fit its 11 or 29 bits.
  // Safe to call from several threads at once.
  bool send(const BusFrame& frame);
  // Next frame for this node (not its own, same bit rate); false on time-out or interrupt().
  // timeoutMs < 0: no limit. One receiving thread per node. With a time-out of 0 it takes a
  // frame that is there, and neither waits nor polls nor takes an interrupt(); such takes may come
  // from any thread while another waits in waitForFrame(), one take at a time.
  bool receive(BusFrame& out, int timeoutMs);
  // Waits, without taking anything, until something may be there to receive, interrupt() or the
  // time-out (timeoutMs < 0: no limit); true when something is there. Never wakes for frames
  // this node does not hear, save the one at its place. One waiting thread per node.
  bool waitForFrame(int timeoutMs);
  // Makes the current or the next receive() or waitForFrame() return false at once. Any thread.
  void interrupt();
  // Frames this node lost because it fell behind, since the last call (then cleared). Any thread.
  uint64_t takeLost();
  // The place on the bus of the next frame anyone sends. Any thread.
  uint64_t nextPlace() const;
  // Moves this node's reading on to that place: frames before it are passed over, neither
  // received nor lost. Never moves backwards. The receiving thread only.
  void skipTo(uint64_t place);

  struct Impl;

 private:
  explicit BusNode(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
