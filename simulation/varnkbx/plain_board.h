// One simulated plain board: its ports exist while the board is active in this process.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "simulation/varnkbx/board_set.h"
#include "simulation/varnkbx/plain_port.h"

namespace varnkbx {

class PlainBoard {
 public:
  explicit PlainBoard(BoardSpec spec) : spec_(std::move(spec)) {}
  ~PlainBoard() { close(); }
  PlainBoard(const PlainBoard&) = delete;
  PlainBoard& operator=(const PlainBoard&) = delete;

  const BoardSpec& spec() const { return spec_; }
  unsigned portCount() const { return static_cast<unsigned>(spec_.portBuses.size()); }

  uint16_t activate();  // VARNKBX_OK or VARNKBX_NO_DEVICE
  void close();
  bool active();
  void setIrqInstalled(bool on);
  bool irqInstalled() const { return irqGate_.on(); }

  // Runs fn(port) with the port held, after the standard checks; gives their result otherwise.
  template <typename Fn>
  uint16_t withPort(uint8_t port, Fn&& fn);
  // Runs fn() while the board is held active; VARNKBX_NOT_ACTIVE otherwise.
  template <typename Fn>
  uint16_t whileActive(Fn&& fn);

 private:
  const BoardSpec spec_;
  std::shared_mutex lock_;  // shared: calls on ports; exclusive: activation and closing
  std::vector<std::unique_ptr<PlainPort>> ports_;  // empty while not active
  ReceptionGate irqGate_;
};

}  // namespace varnkbx

#include "varnkbx.h"

namespace varnkbx {

template <typename Fn>
uint16_t PlainBoard::withPort(uint8_t port, Fn&& fn) {
  std::shared_lock hold(lock_);
  if (ports_.empty()) return VARNKBX_NOT_ACTIVE;
  if (port == 0 || port > ports_.size()) return VARNKBX_BAD_PORT;
  return fn(*ports_[port - 1]);
}

template <typename Fn>
uint16_t PlainBoard::whileActive(Fn&& fn) {
  std::shared_lock hold(lock_);
  if (ports_.empty()) return VARNKBX_NOT_ACTIVE;
  return fn();
}

}  // namespace varnkbx
