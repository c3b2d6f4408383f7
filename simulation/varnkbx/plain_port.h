// One port of a simulated plain board: a node on its bus, the controller's bit rate and acceptance
// filter, and a software receive buffer filled by the port's own receive thread.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "can_records.h"
#include "simulation/virtual_bus.h"

namespace varnkbx {

constexpr size_t kRxBufferFrames = 4096;

// A switch that lets frames through from the moment it is turned on: frames that went onto the
// bus before that moment are not received, even when the receive thread sees them later.
class ReceptionGate {
 public:
  void set(bool on);
  bool passes(uint64_t frameTimeNs) const {
    return on_.load(std::memory_order_acquire) && frameTimeNs >= since_.load(std::memory_order_acquire);
  }
  bool on() const { return on_.load(); }

 private:
  std::atomic<bool> on_{false};
  std::atomic<uint64_t> since_{0};
};

class PlainPort {
 public:
  // Attaches to the bus (throws std::runtime_error) and starts the receive thread.
  // `irqGate` is the board's receive interrupt; frames are stored only while it and this port's
  // reception are both on.
  PlainPort(const std::string& bus, const ReceptionGate& irqGate);
  ~PlainPort();
  PlainPort(const PlainPort&) = delete;
  PlainPort& operator=(const PlainPort&) = delete;

  void reset();  // reception off, buffer and loss count dropped
  void init();   // reset and the default configuration
  void configure(const PortConfig& config);
  void setReception(bool on);
  bool reception() const { return rxGate_.on(); }
  // The board's receive interrupt was switched; `placeBefore` is the bus place read just before.
  void irqChanged(uint64_t placeBefore);
  uint64_t busPlace() const { return node_->nextPlace(); }

  bool send(const CanPacket& packet);  // false: identifier beyond its 11 or 29 bits
  size_t waiting();
  // VARNKBX_OK, VARNKBX_LOST or VARNKBX_NO_FRAME.
  uint16_t receive(CanPacket& packet);
  void clearBuffer();
  void clearLost();
  uint8_t status();
  uint8_t readRegister(uint8_t reg);
  void writeRegister(uint8_t reg, uint8_t value);

 private:
  void receiveLoop();
  bool accepts(const sim::BusFrame& frame) const;
  void updateListening(uint64_t placeBefore);

  std::unique_ptr<sim::BusNode> node_;
  const ReceptionGate& irqGate_;
  ReceptionGate rxGate_;
  std::atomic<uint64_t> filter_{0};  // acceptance code | mask << 32
  std::atomic<bool> stop_{false};

  // A port that stores nothing does not read the bus, so frames do not wake it: its receive
  // thread sleeps here, and on waking passes over what was sent before it stores again (frames
  // it would not have stored).
  std::mutex listenMutex_;
  std::condition_variable listenCv_;
  bool listening_ = false;
  std::optional<uint64_t> resumeAt_;

  std::mutex mutex_;  // guards everything below
  std::array<CanPacket, kRxBufferFrames> ring_{};
  size_t head_ = 0;   // oldest waiting frame
  size_t count_ = 0;
  uint64_t lost_ = 0;  // frames lost since the last delivery with VARNKBX_LOST or clearing
  std::array<uint8_t, 128> registers_{};

  std::thread thread_;  // last: starts after everything it uses exists
};

}  // namespace varnkbx
