// Direct board (PCI 9030/9050 bridge): window 0 the bridge's local registers with the interrupt
// control and status register at 0x4C, window 1 the RAM byte for byte, window 2 the board switch.
#include <array>

#include "simulation/card/bridge.h"

namespace sim::card {
namespace {

constexpr uint8_t kLocalEnable = 0x01;
constexpr uint8_t kLocalStatus = TQ500_DIRECT_INTCSR_PENDING;
constexpr uint8_t kPciEnable = 0x40;

class DirectBridge final : public Bridge {
 public:
  DirectBridge(const Dpram& ram, const CardIdentity& id) : Bridge(ram), switchNo_(id.switchNo) {}

  std::optional<uint32_t> ramAddress(unsigned window, uint32_t offset) const override {
    if (window == 1 && offset < Dpram::kSize) return offset;
    return std::nullopt;
  }

  uint8_t readRegister(unsigned window, uint32_t offset) override {
    if (window == 2) return offset == TQ500_DIRECT_SWITCH ? uint8_t(0xF0 | (~switchNo_ & 0x0F)) : 0xFF;
    if (window != 0 || offset >= regs_.size()) return 0xFF;
    uint8_t v = regs_[offset];
    // The status bit shows an unread answer while the local interrupt is enabled.
    if (offset == TQ500_DIRECT_INTCSR) {
      v &= uint8_t(~kLocalStatus);
      if ((v & kLocalEnable) && ram_.answerUnread()) v |= kLocalStatus;
    }
    return v;
  }

  void writeRegister(unsigned window, uint32_t offset, uint8_t value) override {
    if (window != 0 || offset >= regs_.size()) return;
    regs_[offset] = offset == TQ500_DIRECT_INTCSR ? uint8_t(value & ~kLocalStatus) : value;
  }

  bool commandWritten() override { return true; }

  bool interruptEnabled() const override {
    return (regs_[TQ500_DIRECT_INTCSR] & TQ500_DIRECT_INTCSR_ON) == TQ500_DIRECT_INTCSR_ON;
  }
  bool lineAsserted() const override {
    return interruptEnabled() && ram_.answerUnread();
  }

 private:
  uint8_t switchNo_;
  std::array<uint8_t, 0x80> regs_{};
};

}  // namespace

std::unique_ptr<Bridge> makeDirectBridge(const Dpram& ram, const CardIdentity& id) {
  return std::make_unique<DirectBridge>(ram, id);
}

}  // namespace sim::card
