// Strided board: window 0 the control registers, windows 1 to 4 the RAM (2 KB each, one RAM byte
// every 4 window bytes). The card's interrupt is armed once: the answer it posts latches "pending"
// and uses the arm up, so the PC must re-arm before the next answer can interrupt it again. The
// PC's write of the command byte sets the command latch, which interrupts the card's processor
// only on its way up: the PC clears it after each command.
#include <array>

#include "simulation/card/bridge.h"

namespace sim::card {
namespace {

class StridedBridge final : public Bridge {
 public:
  StridedBridge(const Dpram& ram, const CardIdentity& id)
      : Bridge(ram), identity_(uint8_t(id.switchNo << 4 | (id.modelNumber & 0x0F))) {}

  std::optional<uint32_t> ramAddress(unsigned window, uint32_t offset) const override {
    if (window < 1 || window > 4 || offset % TQ500_STRIDED_STRIDE) return std::nullopt;
    const uint32_t inWindow = offset / TQ500_STRIDED_STRIDE;
    if (inWindow >= TQ500_STRIDED_WINDOW_RAM) return std::nullopt;
    return (window - 1) * TQ500_STRIDED_WINDOW_RAM + inWindow;
  }

  uint8_t readRegister(unsigned window, uint32_t offset) override {
    if (window != 0) return 0xFF;  // the gaps between RAM bytes
    switch (offset) {
      case TQ500_STRIDED_IDENTITY: return identity_;
      case TQ500_STRIDED_INT_CONTROL:
        return uint8_t((enabled_ ? TQ500_STRIDED_INT_ENABLE : 0) | (pending_ ? TQ500_STRIDED_INT_PENDING : 0));
      default: return 0;
    }
  }

  void writeRegister(unsigned window, uint32_t offset, uint8_t value) override {
    if (window != 0) return;
    switch (offset) {
      case TQ500_STRIDED_INT_CONTROL: enabled_ = value & TQ500_STRIDED_INT_ENABLE; break;
      case TQ500_STRIDED_REARM:
        if (value == TQ500_STRIDED_REARM_VALUE) {
          armed_ = true;
          latch();
        }
        break;
      case TQ500_STRIDED_LATCH_CLEAR:
        if (value == TQ500_STRIDED_LATCH_CLEAR_VALUE) commandLatch_ = false;
        break;
      default: break;
    }
  }

  bool commandWritten() override {
    if (commandLatch_) return false;
    commandLatch_ = true;
    return true;
  }

  void answerPosted() override { latch(); }
  // The driver's interrupt routine switches the interrupt off before it reads the answer, so a
  // read that finds pending latched while the interrupt is on is the "read and discard" at
  // activation: no deferred routine follows to re-arm, so the arm that pending used up comes back.
  void answerRead() override {
    if (pending_ && enabled_) armed_ = true;
    pending_ = false;
  }
  bool interruptEnabled() const override { return enabled_; }
  bool lineAsserted() const override { return enabled_ && pending_; }

 private:
  void latch() {
    if (armed_ && !pending_ && ram_.answerUnread()) {
      pending_ = true;
      armed_ = false;
    }
  }

  uint8_t identity_;
  bool enabled_ = false;
  bool armed_ = false;
  bool pending_ = false;
  bool commandLatch_ = false;
};

}  // namespace

std::unique_ptr<Bridge> makeStridedBridge(const Dpram& ram, const CardIdentity& id) {
  return std::make_unique<StridedBridge>(ram, id);
}

}  // namespace sim::card
