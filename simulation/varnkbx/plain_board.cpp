/*
 * Activation builds one PlainPort for each bus in the spec, under the exclusive lock, and returns
 * VARNKBX_NO_DEVICE when any attach throws. Closing swaps the ports out under the lock and
 * destroys them after releasing it, so their receive threads are joined without blocking callers
 * of other boards' functions. The board's interrupt gate is shared by reference with every port.
 */
#include "simulation/varnkbx/plain_board.h"

#include <stdexcept>

#include "platform/debug_output.h"

namespace varnkbx {

uint16_t PlainBoard::activate() {
  std::unique_lock hold(lock_);
  if (!ports_.empty()) return VARNKBX_OK;
  std::vector<std::unique_ptr<PlainPort>> ports;
  try {
    for (const auto& bus : spec_.portBuses) ports.push_back(std::make_unique<PlainPort>(bus, irqGate_));
  } catch (const std::exception& e) {
    platform::outputDebugString(std::string("varnkbx: ") + e.what());
    return VARNKBX_NO_DEVICE;
  }
  irqGate_.set(false);
  ports_ = std::move(ports);
  return VARNKBX_OK;
}

void PlainBoard::close() {
  std::vector<std::unique_ptr<PlainPort>> ports;
  {
    std::unique_lock hold(lock_);
    ports.swap(ports_);
    irqGate_.set(false);
  }
  // The receive threads end here, outside the lock.
}

// Called with the board held active.
void PlainBoard::setIrqInstalled(bool on) {
  // Each port's bus place is read before the gate takes its moment, so a port that starts
  // listening skips only frames sent before the switch.
  std::vector<uint64_t> before;
  for (const auto& p : ports_) before.push_back(p->busPlace());
  irqGate_.set(on);
  for (size_t i = 0; i < ports_.size(); ++i) ports_[i]->irqChanged(before[i]);
}

bool PlainBoard::active() {
  std::shared_lock hold(lock_);
  return !ports_.empty();
}

}  // namespace varnkbx
