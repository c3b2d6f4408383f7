// The card as the PCI bus shows it: configuration space, windows, bridge registers.
#include <gtest/gtest.h>

#include <stdexcept>

#include "card_layout.h"
#include "platform/tests/support/runtime_dir.h"
#include "simulation/sim_card.h"

namespace {

using sim::BridgeKind;
using sim::CardConfig;
using sim::CardModel;

// Reads a 16-bit value from configuration space; v starts at 0, so a read that fills nothing
// returns 0.
uint16_t config16(sim::PciDevice& d, uint32_t at) {
  uint16_t v = 0;
  d.readConfig(at, &v, 2);
  return v;
}

// Expected PCI identity of one card setup: device ID, subsystem ID and the lengths of its memory
// windows in order.
struct IdentityCase {
  const char* name;
  CardConfig config;
  uint16_t device, subsystem;
  std::vector<uint32_t> windows;
};

// The case's name in ctest's names and failure messages, not a dump of its bytes.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class CardIdentity : public testing::TestWithParam<IdentityCase> {
 protected:
  testsupport::RuntimeDir dir_;
};

TEST_P(CardIdentity, ConfigurationSpaceAndWindows) {
  const auto& c = GetParam();
  auto card = sim::createSimulatedCard(c.config);
  // Offset 0x02 is the device ID and 0x2E the subsystem ID in the standard PCI configuration
  // header.
  EXPECT_EQ(config16(*card, 0x02), c.device);
  EXPECT_EQ(config16(*card, 0x2E), c.subsystem);
  uint8_t line = 0;
  card->readConfig(0x3C, &line, 1);
  EXPECT_EQ(line, card->resources().interruptLine);
  uint8_t beyond[4];
  // A four-byte read at 254 runs past the 256-byte configuration space; the two bytes beyond its
  // end must read as 0xFF.
  card->readConfig(254, beyond, 4);
  EXPECT_EQ(beyond[2], 0xFF);
  EXPECT_EQ(beyond[3], 0xFF);

  ASSERT_EQ(card->resources().memory.size(), c.windows.size());
  for (size_t w = 0; w < c.windows.size(); ++w) {
    EXPECT_EQ(card->resources().memory[w].length, c.windows[w]) << "window " << w;
    // The last double word of a window is reachable, the next byte is not.
    EXPECT_EQ(card->read(unsigned(w), c.windows[w], 1), 0xFFu);
    // A four-byte read starting two bytes before the end crosses it and comes back as 0xFFFFFFFF,
    // not as a mix of bytes.
    EXPECT_EQ(card->read(unsigned(w), c.windows[w] - 2, 4), 0xFFFFFFFFu);
  }
  // Window 7 does not exist, so the read returns all ones.
  EXPECT_EQ(card->read(7, 0, 4), 0xFFFFFFFFu);
  // A three-byte read is no supported width and returns three bytes of ones.
  EXPECT_EQ(card->read(1, 0, 3), 0xFFFFFFu);  // no such width
}

CardConfig make(BridgeKind kind, uint8_t sw, CardModel model = CardModel::TQ500) {
  CardConfig c;
  c.bridge = kind;
  c.switchNo = sw;
  c.model = model;
  // The state name follows the switch number, so two cards with the same switch also share a state
  // name, which TwoCardsCannotShareOneState relies on.
  c.stateName = "id" + std::to_string(sw);
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CardIdentity,
    testing::Values(
        IdentityCase{"direct9030", make(BridgeKind::Direct9030, 3), 0x9030, 0xC101, {0x80, 0x2000, 0x10}},
        IdentityCase{"direct9050wzl", make(BridgeKind::Direct9050, 4, CardModel::WZL500), 0x9050, 0xC104,
                     {0x80, 0x2000, 0x10}},
        IdentityCase{"strided", make(BridgeKind::Strided, 5), 0xC001, 0xC000, {0x20, 0x2000, 0x2000, 0x2000, 0x2000}},
        IdentityCase{"overridden",
                     [] {
                       // Built in an immediately invoked lambda so that the modified configuration
                       // can sit inside the initializer.
                       auto c = make(BridgeKind::Direct9030, 6);
                       c.deviceId = 0x1234;
                       c.subDeviceId = 0xC111;
                       return c;
                     }(),
                     0x1234, 0xC111, {0x80, 0x2000, 0x10}}),
    [](const auto& info) { return std::string(info.param.name); });

class CardRegisters : public testing::Test {
 protected:
  testsupport::RuntimeDir dir_;
};

TEST_F(CardRegisters, DirectSwitchReadsInverted) {
  for (uint8_t sw : {0, 5, 15}) {
    auto card = sim::createSimulatedCard(make(BridgeKind::Direct9030, sw));
    // The switch reads inverted in the low four bits: switch 5 reads as 0xA, and ~ then & 0x0F
    // gives 5 again.
    EXPECT_EQ(~card->read(2, TQ500_DIRECT_SWITCH, 1) & 0x0F, sw);
  }
}

TEST_F(CardRegisters, StridedIdentityHoldsSwitchAndModel) {
  struct {
    CardModel model;
    int number;
    uint8_t expected;
  } cases[] = {{CardModel::TQ500, -1, 1}, {CardModel::HRB500, -1, 2}, {CardModel::WZL500, -1, 3},
               {CardModel::TQ500, 4, 4},  {CardModel::TQ500, 12, 12}};
  for (const auto& c : cases) {
    auto config = make(BridgeKind::Strided, 9, c.model);
    config.modelNumber = c.number;
    auto card = sim::createSimulatedCard(config);
    EXPECT_EQ(card->read(0, TQ500_STRIDED_IDENTITY, 1), uint32_t(0x90 | c.expected));
  }
}

TEST_F(CardRegisters, StridedRamIsEveryFourthByteOfFourWindows) {
  // In the strided layout RAM byte n sits at offset 4*n, and each of windows 1 to 4 holds 0x2000/4
  // = 0x800 RAM bytes, so window 4 offset 0x10 is RAM 0x1800 + 4.
  auto card = sim::createSimulatedCard(make(BridgeKind::Strided, 1));
  card->write(1, 0x7FF * 4, 1, 0x11);  // RAM 0x07FF
  card->write(2, 0, 1, 0x22);          // RAM 0x0800
  card->write(4, 0x10, 1, 0x33);       // RAM 0x1804
  card->write(1, 1, 1, 0x44);          // between RAM bytes: nothing
  EXPECT_EQ(card->read(1, 0x7FF * 4, 1), 0x11u);
  EXPECT_EQ(card->read(2, 0, 1), 0x22u);
  EXPECT_EQ(card->read(4, 0x10, 1), 0x33u);
  EXPECT_EQ(card->read(1, 1, 1), 0xFFu);
  // The low byte is RAM 0x0000, still 0x00; the three gap bytes above it read 0xFF.
  EXPECT_EQ(card->read(1, 0, 4), 0xFFFFFF00u);  // one RAM byte, then the gaps
}

TEST_F(CardRegisters, ImpossibleConfigurationsAreRefused) {
  // Switch 16 does not fit the four-bit switch, model number 16 is likewise refused, and a state
  // name with a parent step is rejected.
  auto c = make(BridgeKind::Direct9030, 16);
  EXPECT_THROW(sim::createSimulatedCard(c), std::invalid_argument);
  c = make(BridgeKind::Strided, 1);
  c.modelNumber = 16;
  EXPECT_THROW(sim::createSimulatedCard(c), std::invalid_argument);
  c = make(BridgeKind::Direct9030, 1);
  c.stateName = "../escape";
  EXPECT_THROW(sim::createSimulatedCard(c), std::invalid_argument);
}

TEST_F(CardRegisters, TwoCardsCannotShareOneState) {
  auto first = sim::createSimulatedCard(make(BridgeKind::Direct9030, 2));
  // A second card on the same state name throws while the first exists; once the first is reset
  // the name can be used again.
  EXPECT_THROW(sim::createSimulatedCard(make(BridgeKind::Direct9030, 2)), std::runtime_error);
  first.reset();
  EXPECT_NO_THROW(sim::createSimulatedCard(make(BridgeKind::Direct9030, 2)));
}

}  // namespace
