// What the PC's configuration space and resource list show of a simulated card.
#pragma once
#include <array>
#include <cstdint>
#include <optional>

#include "simulation/pci_device.h"
#include "simulation/sim_card.h"

namespace sim::card {

struct CardIdentity {
  bool strided = false;
  uint8_t switchNo = 0;
  uint8_t modelNumber = 0;  // strided: low nibble of the identity register
  std::array<uint8_t, 256> configSpace{};
  DeviceResources resources;
  std::array<uint32_t, 5> windowLength{};
  // Kind tag the loader expects in block 0; none when the card is of no known edition.
  std::optional<std::array<uint8_t, 3>> kindTag;
  const char* editionName = "TQ500";
};

// Throws std::invalid_argument for an impossible configuration (switch or model number above 15).
CardIdentity makeIdentity(const CardConfig& config);

}  // namespace sim::card
