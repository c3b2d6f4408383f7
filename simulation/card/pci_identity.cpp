/*
 * Turns a card configuration into what the PC sees. It first rejects switch or model numbers above
 * 15, then picks vendor, device and subsystem IDs for the strided bridge or the PLX direct
 * bridges, and lets each nonzero configured ID override its pick. It names the edition and the
 * loader's kind tag, then writes the 256-byte configuration space in little-endian order. Each
 * window of nonzero length gets a bus address, a resource entry and the next BAR.
 */
#include "simulation/card/pci_identity.h"

#include <stdexcept>

#include "card_layout.h"

namespace sim::card {
namespace {

constexpr uint16_t kVendorPlx = 0x10B5;
constexpr uint16_t kVendorCard = 0x5654;
constexpr uint8_t kInterruptLine = 11;

void put16(std::array<uint8_t, 256>& cfg, unsigned at, uint16_t v) {
  cfg[at] = uint8_t(v);
  cfg[at + 1] = uint8_t(v >> 8);
}
void put32(std::array<uint8_t, 256>& cfg, unsigned at, uint32_t v) {
  put16(cfg, at, uint16_t(v));
  put16(cfg, at + 2, uint16_t(v >> 16));
}

uint16_t editionSubsystem(CardModel model) {
  switch (model) {
    case CardModel::WZL500: return TQ500_SUBSYS_WZL500;
    case CardModel::HRB500: return TQ500_SUBSYS_HRB500;
    case CardModel::TQ500: break;
  }
  return TQ500_SUBSYS_TQ500;
}

uint8_t stridedModelOf(CardModel model) {
  switch (model) {
    case CardModel::HRB500: return 2;
    case CardModel::WZL500: return 3;
    case CardModel::TQ500: break;
  }
  return 1;
}

// Subsystem ID that a strided board reports for its model number; 0xC000 for none.
uint16_t stridedSubsystem(uint8_t modelNumber) {
  const uint16_t id = tq500::stridedSubsystemId(modelNumber);
  return id != 0 ? id : TQ500_PCI_SUBSYSTEM_STRIDED;
}

void setKind(CardIdentity& id, uint16_t subsystem) {
  const uint16_t kind = subsystem & TQ500_KIND_MASK;
  switch (kind) {
    case TQ500_SUBSYS_TQ500: id.editionName = "TQ500"; break;
    case TQ500_SUBSYS_WZL500: id.editionName = "WZL500"; break;
    case TQ500_SUBSYS_HRB500: id.editionName = "HRB500"; break;
    // This returns before kindTag is set, so kindTag stays empty and the loader has no tag to
    // expect.
    default: id.editionName = "unknown"; return;
  }
  id.kindTag = tq500::firmwareKindTag(kind);
}

}  // namespace

CardIdentity makeIdentity(const CardConfig& config) {
  if (config.switchNo > 15) throw std::invalid_argument("switch number above 15");
  if (config.modelNumber > 15) throw std::invalid_argument("model number above 15");

  CardIdentity id;
  id.strided = config.bridge == BridgeKind::Strided;
  id.switchNo = config.switchNo;

  uint16_t vendor, device, subVendor, subDevice;
  if (id.strided) {
    // A value of -1 derives the number from the model (HRB500 gives 2), while any 0..15 is taken
    // as given.
    id.modelNumber = config.modelNumber >= 0 ? uint8_t(config.modelNumber) : stridedModelOf(config.model);
    vendor = kVendorCard;
    device = TQ500_PCI_DEVICE_STRIDED;
    subVendor = kVendorCard;
    subDevice = TQ500_PCI_SUBSYSTEM_STRIDED;
    id.windowLength = {0x20, 0x2000, 0x2000, 0x2000, 0x2000};
  } else {
    vendor = kVendorPlx;
    device = config.bridge == BridgeKind::Direct9050 ? TQ500_PCI_DEVICE_DIRECT_9050
                                                     : TQ500_PCI_DEVICE_DIRECT_9030;
    subVendor = kVendorCard;
    subDevice = editionSubsystem(config.model);
    id.windowLength = {0x80, 0x2000, 0x10, 0, 0};
  }
  if (config.vendorId) vendor = config.vendorId;
  if (config.deviceId) device = config.deviceId;
  if (config.subVendorId) subVendor = config.subVendorId;
  if (config.subDeviceId) subDevice = config.subDeviceId;
  // A strided card takes its edition from the subsystem of its model number, so an overridden
  // subDeviceId changes only configuration space; a direct card takes it from subDevice, overrides
  // included.
  setKind(id, id.strided ? stridedSubsystem(id.modelNumber) : subDevice);

  auto& cfg = id.configSpace;
  put16(cfg, 0x00, vendor);
  put16(cfg, 0x02, device);
  put16(cfg, 0x04, 0x0002);  // memory space on
  put16(cfg, 0x06, 0x0280);
  cfg[0x08] = 0x01;          // revision
  cfg[0x0A] = 0x09;          // CANbus controller
  cfg[0x0B] = 0x0C;          // serial bus controller
  cfg[0x0E] = 0x00;
  cfg[0x3C] = kInterruptLine;
  cfg[0x3D] = 0x01;          // INTA#
  put16(cfg, 0x2C, subVendor);
  put16(cfg, 0x2E, subDevice);

  // Each card gets its own 1 MiB of bus addresses and each window 64 KiB, so switch 3 puts window
  // 2 at 0xF0320000. With the switch at most 15, the highest start, 0xF0F40000, fits the 32-bit
  // BAR.
  const uint64_t base = 0xF0000000ull + uint64_t(config.switchNo) * 0x100000ull;
  unsigned bar = 0;
  // BARs are numbered over nonzero windows only; a direct card's zero-length windows are its last
  // two, so memory[n] still matches window n.
  for (unsigned w = 0; w < id.windowLength.size(); ++w) {
    if (!id.windowLength[w]) continue;
    const uint64_t start = base + w * 0x10000ull;
    id.resources.memory.push_back({start, id.windowLength[w]});
    put32(cfg, 0x10 + 4 * bar++, uint32_t(start));
  }
  id.resources.interruptLine = kInterruptLine;
  id.resources.interruptVector = kInterruptLine;
  return id;
}

}  // namespace sim::card
