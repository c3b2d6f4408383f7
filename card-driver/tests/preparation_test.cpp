// Device set-up: board kinds from PCI identity, windows, and what a device that is not ready does.
#include <gtest/gtest.h>

#include "card-driver/tests/driver_harness.h"

namespace {

// One row of the identity table: the fake card is built from kind, device id, subsystem id and
// identity byte, and the row gives the status start must return, then the board kind and port
// count read back from the extension.
struct IdentityCase {
  const char* name;
  fake::Card::Kind kind;
  uint16_t deviceId;
  uint16_t subsystemId;
  uint8_t identity;
  NTSTATUS expected;
  UCHAR boardKind;
  UCHAR portCount;
};

// The case's name in ctest's names and failure messages, not a dump of its bytes.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class Identity : public testing::TestWithParam<IdentityCase> {};

// The port count is checked on both paths, so every refused row must leave portCount at 0. A
// refused start must set notReady to 1 and clear every bar mapping, and a later open must get
// STATUS_DEVICE_NOT_CONNECTED.
TEST_P(Identity, DecidesKindOrRefuses) {
  const auto& c = GetParam();
  fake::Card card(c.kind, c.deviceId, c.subsystemId, c.identity);
  harness::Driver d(card);
  ASSERT_EQ(d.addStatus, STATUS_SUCCESS);
  EXPECT_EQ(d.start(), c.expected);
  auto* ext = d.ext();
  EXPECT_EQ(ext->portCount, c.portCount);
  if (NT_SUCCESS(c.expected)) {
    EXPECT_EQ(ext->notReady, 0);
    EXPECT_EQ(ext->boardKind, c.boardKind);
  } else {
    EXPECT_EQ(ext->notReady, 1);
    for (auto& bar : ext->bar) EXPECT_FALSE(bar);  // nothing stays mapped
    uint64_t h = 0;
    EXPECT_EQ(d.pnp.open(&h), STATUS_DEVICE_NOT_CONNECTED);
  }
}

using K = fake::Card::Kind;
// Each case is named after its row. A direct card with subsystem 0x0000 still starts, but with 0
// ports. Device 0xC001 starts only with subsystem 0xC000 and, among the listed bytes, identity
// 0x31 or 0x3C. An unlisted device id is refused.
INSTANTIATE_TEST_SUITE_P(
    Boards, Identity,
    testing::Values(
        IdentityCase{"Direct9030", K::Direct, 0x9030, 0xC101, 0, STATUS_SUCCESS, BoardKindDirect, 1},
        IdentityCase{"Direct9050Wzl", K::Direct, 0x9050, 0xC104, 0, STATUS_SUCCESS, BoardKindDirect, 1},
        IdentityCase{"DirectNoPortsInSubsystem", K::Direct, 0x9030, 0x0000, 0, STATUS_SUCCESS, BoardKindDirect, 0},
        IdentityCase{"StridedModel1", K::Strided, 0xC001, 0xC000, 0x31, STATUS_SUCCESS, BoardKindStrided, 1},
        IdentityCase{"StridedModel12", K::Strided, 0xC001, 0xC000, 0x3C, STATUS_SUCCESS, BoardKindStrided, 1},
        IdentityCase{"StridedModel0", K::Strided, 0xC001, 0xC000, 0x30, STATUS_UNKNOWN_REVISION, 0, 0},
        IdentityCase{"StridedModel4", K::Strided, 0xC001, 0xC000, 0x34, STATUS_UNKNOWN_REVISION, 0, 0},
        IdentityCase{"StridedModel8", K::Strided, 0xC001, 0xC000, 0x38, STATUS_UNKNOWN_REVISION, 0, 0},
        IdentityCase{"C001OtherSubsystem", K::Strided, 0xC001, 0xC101, 0x31, STATUS_UNKNOWN_REVISION, 0, 0},
        IdentityCase{"UnknownDevice", K::Direct, 0x1234, 0xC101, 0, STATUS_UNKNOWN_REVISION, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The strided card is short of 4 windows and the direct card of 2. Both fail start with
// STATUS_INSUFFICIENT_RESOURCES, and the direct card's first window is left unmapped.
TEST(Preparation, RefusesBoardsWithoutAllWindowsOfTheirKind) {
  fake::Card strided(K::Strided, 0xC001, 0xC000, 0x31);
  strided.dropWindows(4);
  harness::Driver ds(strided);
  EXPECT_EQ(ds.start(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(ds.ext()->notReady, 1);

  fake::Card direct(K::Direct, 0x9030, 0xC101);
  direct.dropWindows(2);
  harness::Driver dd(direct);
  EXPECT_EQ(dd.start(), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_FALSE(dd.ext()->bar[0]);
}

TEST(Preparation, StoresConfigurationSpaceIdentity) {
  fake::Card card(K::Direct, 0x9050, 0xC108);
  harness::Driver d(card);
  ASSERT_EQ(d.start(), STATUS_SUCCESS);
  auto* ext = d.ext();
  EXPECT_EQ(ext->vendorId, 0x10B5);
  EXPECT_EQ(ext->deviceId, 0x9050);
  EXPECT_EQ(ext->subsystemId, 0xC108);
  EXPECT_EQ(ext->interruptLine, 11);
  EXPECT_EQ(ext->reserved, 0);
  EXPECT_EQ(ext->barLen[1], 0x2000u);
}

// The handle opened before release still exists but is refused with no output even though 16 bytes
// were offered. New opens are refused too, and closing the old handle still goes through.
TEST(Preparation, ReleaseMakesOpenHandlesRefuseEveryRequest) {
  fake::Card card(K::Direct, 0x9030, 0xC101);
  harness::Driver d(card);
  ASSERT_EQ(d.start(), STATUS_SUCCESS);
  uint64_t h = 0;
  ASSERT_EQ(d.pnp.open(&h), STATUS_SUCCESS);
  d.pnp.releaseHardware();
  auto reply = d.pnp.control(h, tq500::IOCTL_TQ500_GET_BOARD_INFO, {}, 16);
  EXPECT_EQ(reply.status, STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(reply.output.empty());
  uint64_t h2 = 0;
  EXPECT_EQ(d.pnp.open(&h2), STATUS_DEVICE_NOT_CONNECTED);
  d.pnp.close(h);
}

// The flag is set after start, so only release depends on it. Exactly one command, the firmware
// reset, is sent when the flag is set, and none when it is clear.
TEST(Preparation, ReleaseResetsFirmwareOnlyWhenEnabled) {
  for (UCHAR enabled : {0, 1}) {
    fake::Card card(K::Direct, 0x9030, 0xC101);
    harness::Driver d(card);
    ASSERT_EQ(d.start(), STATUS_SUCCESS);
    d.ext()->autoResetFirmware = enabled;
    d.pnp.releaseHardware();
    auto cmds = card.commands();
    EXPECT_EQ(cmds.size(), enabled ? 1u : 0u);
    if (enabled) {
      EXPECT_EQ(cmds[0], CARD_CMD_FIRMWARE_RESET);
    }
  }
}

// queryRemove is refused while one handle is open and succeeds once that handle is closed.
TEST(Preparation, QueryRemoveRefusedWhileAHandleIsOpen) {
  fake::Card card(K::Direct, 0x9030, 0xC101);
  harness::Driver d(card);
  ASSERT_EQ(d.start(), STATUS_SUCCESS);
  uint64_t h = 0;
  ASSERT_EQ(d.pnp.open(&h), STATUS_SUCCESS);
  EXPECT_EQ(d.pnp.queryRemove(), STATUS_UNSUCCESSFUL);
  d.pnp.close(h);
  EXPECT_EQ(d.pnp.queryRemove(), STATUS_SUCCESS);
}

}  // namespace
