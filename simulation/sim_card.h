// A simulated card of the family: PCI identity of either bridge kind, dual-ported RAM with its
// mailbox, interrupt, and the firmware stand-in on its own thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "simulation/pci_device.h"

namespace sim {

enum class BridgeKind { Direct9030, Direct9050, Strided };
enum class CardModel { TQ500, WZL500, HRB500 };

struct CardConfig {
  BridgeKind bridge = BridgeKind::Direct9030;
  uint8_t switchNo = 0;                  // 0..15
  CardModel model = CardModel::TQ500;
  // Strided kind: the model number in the identity register; -1 = derived from model
  // (TQ500 1, HRB500 2, WZL500 3). Any 0..15 drives the driver's checks of that register.
  int modelNumber = -1;
  // Explicit identities override the ones derived from bridge and model (0 = derived), so the
  // driver's failure paths can be driven with unrecognised devices.
  uint16_t vendorId = 0;
  uint16_t deviceId = 0;
  uint16_t subVendorId = 0;
  uint16_t subDeviceId = 0;
  std::string bus = "can0";              // virtual bus of the CAN port
  std::string stateName;                 // name of the card's state (stored image, test control)
                                         // below the runtime directory; empty = derived from switchNo
  // Every answer within the PC's access that asks for it: user-command replies without their
  // moment and restarts over at once, so nothing a request waits for comes later (fuzzing).
  bool answersAtOnce = false;
};

// Throws std::invalid_argument for an impossible description.
std::unique_ptr<PciDevice> createSimulatedCard(const CardConfig& config);

// The power of a card made by createSimulatedCard gone and back: its RAM, bridge and firmware start
// over as at power-on, and the firmware stored in its state folder is read again, or with
// `factoryFirmware` forgotten first, so that the card starts with the firmware it left the factory
// with. The PC's side (an interrupt handler) is the caller's to keep quiet meanwhile.
void powerCycle(PciDevice& card, bool factoryFirmware = false);

}  // namespace sim
