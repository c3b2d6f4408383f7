// The PCI bridge of a card: how the PC's windows reach the RAM, the bridge's own registers and the
// path of the card's interrupt to the PC. Called with the card's mutex held.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "simulation/card/dpram.h"
#include "simulation/card/pci_identity.h"

namespace sim::card {

class Bridge {
 public:
  explicit Bridge(const Dpram& ram) : ram_(ram) {}
  virtual ~Bridge() = default;

  // The RAM byte that a window byte reaches, if any.
  virtual std::optional<uint32_t> ramAddress(unsigned window, uint32_t offset) const = 0;
  // Register bytes of the windows that are not RAM (the caller checked the window's length).
  virtual uint8_t readRegister(unsigned window, uint32_t offset) = 0;
  virtual void writeRegister(unsigned window, uint32_t offset, uint8_t value) = 0;

  // The PC wrote the command byte: true when that interrupts the card's processor.
  virtual bool commandWritten() = 0;
  virtual void answerPosted() {}
  virtual void answerRead() {}
  // The PC lets the card's interrupt through (the card sends texts only then, see Firmware).
  virtual bool interruptEnabled() const = 0;
  // The PC's interrupt line.
  virtual bool lineAsserted() const = 0;

 protected:
  const Dpram& ram_;
};

std::unique_ptr<Bridge> makeDirectBridge(const Dpram& ram, const CardIdentity& id);
std::unique_ptr<Bridge> makeStridedBridge(const Dpram& ram, const CardIdentity& id);

}  // namespace sim::card
