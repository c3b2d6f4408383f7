// The simulated card as a PCI device: identity, windows, interrupt line; the firmware behind them.
#include <memory>
#include <mutex>
#include <stdexcept>

#include "platform/runtime_dir.h"
#include "simulation/card/card_core.h"
#include "simulation/card/control_server.h"
#include "simulation/card/firmware.h"
#include "simulation/card/pci_identity.h"
#include "simulation/card/state_dir.h"
#include "simulation/sim_card.h"

namespace sim {
namespace {

using namespace sim::card;

uint32_t allOnes(unsigned width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

class SimulatedCard final : public PciDevice {
 public:
  explicit SimulatedCard(const CardConfig& config)
      : identity_(makeIdentity(config)),
        stateDir_(cardStateDir(config.stateName.empty() ? defaultStateName(config.switchNo) : config.stateName)) {
    core_.bridge = makeBridge();
    firmware_ = std::make_unique<Firmware>(core_, identity_, config.bus, stateDir_, config.answersAtOnce,
                                           [this] { raiseLine(); });
    processor_ = firmware_.get();
    control_ = std::make_unique<ControlServer>(stateDir_ / "control.sock", *firmware_);
  }

  ~SimulatedCard() override {
    control_.reset();
    firmware_.reset();
  }

  void readConfig(uint32_t offset, void* buffer, uint32_t length) const override {
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length; ++i) {
      const uint64_t at = uint64_t(offset) + i;
      out[i] = at < identity_.configSpace.size() ? identity_.configSpace[at] : 0xFF;
    }
  }

  const DeviceResources& resources() const override { return identity_.resources; }

  uint32_t read(unsigned window, uint32_t offset, unsigned width) override {
    if (!inside(window, offset, width)) return allOnes(width);
    uint32_t value = 0;
    bool acknowledged = false;
    Firmware::AccessOutcome outcome;
    {
      std::lock_guard lock(core_.mutex);
      for (unsigned i = 0; i < width; ++i) {
        uint8_t b;
        if (const auto at = core_.bridge->ramAddress(window, offset + i)) {
          const bool answer = *at == TQ500_DPRAM_ANSWER;
          b = core_.ram.pcRead(*at);
          if (answer) {
            core_.bridge->answerRead();
            acknowledged = true;
          }
        } else {
          b = core_.bridge->readRegister(window, offset + i);
        }
        value |= uint32_t(b) << (8 * i);
      }
      if (acknowledged) outcome = processor_->serviceAccess();  // the card may say its next word
    }
    finishAccess(outcome);
    return value;
  }

  void write(unsigned window, uint32_t offset, unsigned width, uint32_t value) override {
    if (!inside(window, offset, width)) return;
    bool command = false, registers = false;
    Firmware::AccessOutcome outcome;
    {
      std::lock_guard lock(core_.mutex);
      for (unsigned i = 0; i < width; ++i) {
        const uint8_t b = uint8_t(value >> (8 * i));
        if (const auto at = core_.bridge->ramAddress(window, offset + i)) {
          if (*at == TQ500_DPRAM_COMMAND && core_.lostCommandWrites > 0) {
            --core_.lostCommandWrites;
            continue;
          }
          command |= core_.ram.pcWrite(*at, b);
        } else {
          core_.bridge->writeRegister(window, offset + i, b);
          registers = true;
        }
      }
      if (command && core_.bridge->commandWritten()) core_.commandPending = true;
      if (command || registers) outcome = processor_->serviceAccess();
      // A register write may assert the line by itself (the interrupt switched on while pending).
      if (registers && core_.bridge->lineAsserted()) outcome.lineAsserted = true;
    }
    finishAccess(outcome);
  }

  void powerCycle(bool factoryFirmware) {
    {
      std::lock_guard lock(core_.mutex);
      core_.ram = Dpram{};
      core_.bridge = makeBridge();
      core_.outbox = Outbox{};
      core_.commandPending = false;
      core_.lostCommandWrites = 0;
      core_.powerOn = Clock::now();
      firmware_->powerOn(factoryFirmware);
      core_.bell.ring();
    }
    core_.wake.notify_all();
  }

  bool interruptAsserted() const override {
    std::lock_guard lock(core_.mutex);
    return core_.bridge->lineAsserted();
  }

  void setInterruptHandler(std::function<void()> onAsserted) override {
    {
      std::lock_guard lock(handlerMutex_);
      handler_ = std::move(onAsserted);
    }
    if (interruptAsserted()) raiseLine();
  }

 private:
  // The bridge of the card's kind over its memory.
  std::unique_ptr<Bridge> makeBridge() const {
    return identity_.strided ? makeStridedBridge(core_.ram, identity_) : makeDirectBridge(core_.ram, identity_);
  }

  bool inside(unsigned window, uint32_t offset, unsigned width) const {
    if (window >= identity_.windowLength.size() || (width != 1 && width != 2 && width != 4)) return false;
    return uint64_t(offset) + width <= identity_.windowLength[window];
  }

  // After an access, without the card's mutex.
  void finishAccess(const Firmware::AccessOutcome& outcome) {
    if (outcome.wakeProcessor) core_.wake.notify_all();
    if (outcome.lineAsserted) raiseLine();
  }

  // Called under handlerMutex_, so a handler that setInterruptHandler replaced is never called
  // afterwards (its owner may free what it points to once the call returns). Handlers only signal
  // their own thread and never call back into the card, so this lock is always the innermost.
  void raiseLine() {
    std::lock_guard lock(handlerMutex_);
    if (handler_) handler_();
  }

  CardIdentity identity_;
  std::filesystem::path stateDir_;
  mutable CardCore core_;
  std::mutex handlerMutex_;
  std::function<void()> handler_;
  std::unique_ptr<Firmware> firmware_;
  // The accesses' view of firmware_, which stays valid while the firmware shuts down (it refuses
  // accesses once stopping, under the card's mutex).
  Firmware* processor_ = nullptr;
  std::unique_ptr<ControlServer> control_;
};

}  // namespace

std::unique_ptr<PciDevice> createSimulatedCard(const CardConfig& config) {
  return std::make_unique<SimulatedCard>(config);
}

void powerCycle(PciDevice& card, bool factoryFirmware) {
  dynamic_cast<SimulatedCard&>(card).powerCycle(factoryFirmware);
}

}  // namespace sim
