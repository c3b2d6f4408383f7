// Discovery and the board list, against fake card devices.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "card-library/tests/child_process.h"
#include "card-library/tests/fake_device_server.h"
#include "card-library/tests/test_support.h"
#include "tq500.h"
#include "tq500_ioctl.h"

namespace tq500test {
namespace {

using tq500::IOCTL_TQ500_GET_BOARD_INFO;

class DiscoveryTest : public RuntimeDirTest {};

// One call that runs discovery, with the result it gives when no card is present.
struct DiscoveringCall {
  const char* name;
  std::function<uint16_t()> call;
  uint16_t withoutCard;
};

std::vector<DiscoveringCall> DiscoveringCalls() {
  static uint8_t byte;
  static uint32_t a, b, c, d, e, f;
  return {
      {"TotalBoard", [] { return TQ500_TotalBoard(); }, 0},
      {"TotalTQ500Board", [] { return TQ500_TotalTQ500Board(); }, 0},
      {"TotalWZL500Board", [] { return TQ500_TotalWZL500Board(); }, 0},
      {"TotalHRB500Board", [] { return TQ500_TotalHRB500Board(); }, 0},
      {"GetTQ500BoardSwitchNo", [] { return TQ500_GetTQ500BoardSwitchNo(0, &byte); }, 1},
      {"GetWZL500BoardSwitchNo", [] { return TQ500_GetWZL500BoardSwitchNo(0, &byte); }, 1},
      {"GetHRB500BoardSwitchNo", [] { return TQ500_GetHRB500BoardSwitchNo(0, &byte); }, 1},
      {"GetBoardInf", [] { return TQ500_GetBoardInf(0, &a, &b, &c, &d, &e, &f); }, 1},
      {"GetCardPortNum", [] { return TQ500_GetCardPortNum(0, &byte); }, 1},
      {"ActiveBoard", [] { return TQ500_ActiveBoard(0); }, 1},
      {"BoardIsActive", [] { return TQ500_BoardIsActive(0); }, 0},
  };
}

// Without a card every discovering call gives its no-card result and looks again next time: once a
// card appears, the next call of the same kind finds it; later calls do not look again.
TEST_F(DiscoveryTest, NoCardEveryCallLooksAgain) {
  const size_t cases = DiscoveringCalls().size();
  for (size_t i = 0; i < cases; ++i) {
    SCOPED_TRACE(DiscoveringCalls()[i].name);
    ChildProcess child([i](ChildProcess& ch) {
      DiscoveringCall c = DiscoveringCalls()[i];
      EXPECT_EQ(c.call(), c.withoutCard);
      EXPECT_EQ(c.call(), c.withoutCard);
      ch.send("looked");
      ch.waitFor("card present");
      c.call();
      EXPECT_EQ(TQ500_TotalBoard(), 0);  // a board of unknown kind: found, not counted
      ch.send("found");
      ch.waitFor("second card");
      EXPECT_EQ(TQ500_TotalBoard(), 0);
      EXPECT_EQ(TQ500_TotalTQ500Board(), 0);
    });
    child.start();
    ASSERT_EQ(child.receive(), "looked");
    FakeDeviceServer card(0, MakeBoardInfo(0xC102, 0));
    card.answer(tq500::IOCTL_TQ500_BOARD_IS_ACTIVE, Bytes({0}));
    child.send("card present");
    ASSERT_EQ(child.receive(), "found");
    EXPECT_EQ(card.count(IOCTL_TQ500_GET_BOARD_INFO), 1u);
    {
      FakeDeviceServer second(1, MakeBoardInfo(TQ500_KIND_TQ500, 1));
      child.send("second card");
      EXPECT_EQ(child.wait(), 0);
      EXPECT_EQ(second.totalOpens(), 0);
    }
    EXPECT_EQ(card.count(IOCTL_TQ500_GET_BOARD_INFO), 1u);
    EXPECT_TRUE(card.waitForNoHandles(5000));
  }
}

// The exports that need no discovery do not look for cards.
TEST_F(DiscoveryTest, CloseBoardAndVersionDoNotDiscover) {
  ChildProcess child([](ChildProcess& ch) {
    EXPECT_EQ(TQ500_GetDllVersion(), 0x0209);
    EXPECT_EQ(TQ500_CloseBoard(0), 0);
    EXPECT_EQ(TQ500_CloseBoard(15), 0);
    EXPECT_EQ(TQ500_CloseBoard(16), 3);
    ch.send("done");
  });
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 0));
  child.start();
  EXPECT_EQ(child.receive(), "done");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(card.totalOpens(), 0);
}

TEST_F(DiscoveryTest, BoardsOfTheThreeKindsAreListedBySwitchNumber) {
  ChildProcess child([](ChildProcess&) {
    EXPECT_EQ(TQ500_TotalBoard(), 4);
    EXPECT_EQ(TQ500_TotalTQ500Board(), 2);
    EXPECT_EQ(TQ500_TotalWZL500Board(), 1);
    EXPECT_EQ(TQ500_TotalHRB500Board(), 1);

    uint8_t sw = 0xEE;
    EXPECT_EQ(TQ500_GetTQ500BoardSwitchNo(0, &sw), 0);
    EXPECT_EQ(sw, 9);  // discovery order, not switch order
    EXPECT_EQ(TQ500_GetTQ500BoardSwitchNo(1, &sw), 0);
    EXPECT_EQ(sw, 2);
    EXPECT_EQ(TQ500_GetWZL500BoardSwitchNo(0, &sw), 0);
    EXPECT_EQ(sw, 5);
    EXPECT_EQ(TQ500_GetHRB500BoardSwitchNo(0, &sw), 0);
    EXPECT_EQ(sw, 15);

    // An index equal to the kind's count: 3, the byte untouched.
    sw = 0xEE;
    EXPECT_EQ(TQ500_GetTQ500BoardSwitchNo(2, &sw), 3);
    EXPECT_EQ(TQ500_GetWZL500BoardSwitchNo(1, &sw), 3);
    EXPECT_EQ(TQ500_GetHRB500BoardSwitchNo(255, &sw), 3);
    EXPECT_EQ(sw, 0xEE);

    // Vendor ID through the first pointer, device ID through the second, widened with zeros.
    uint32_t vendor = ~0u, device = ~0u, subVendor = ~0u, subDevice = ~0u, subAux = ~0u, irq = ~0u;
    EXPECT_EQ(TQ500_GetBoardInf(5, &vendor, &device, &subVendor, &subDevice, &subAux, &irq), 0);
    EXPECT_EQ(vendor, 0x10B5u);
    EXPECT_EQ(device, 0x9050u);
    EXPECT_EQ(subVendor, 0x1A2Bu);
    EXPECT_EQ(subDevice, 0xC124u);
    EXPECT_EQ(subAux, 0u);
    EXPECT_EQ(irq, 0x34u);

    uint8_t ports = 0;
    EXPECT_EQ(TQ500_GetCardPortNum(15, &ports), 0);
    EXPECT_EQ(ports, 2);
    EXPECT_EQ(TQ500_GetCardPortNum(2, &ports), 0);
    EXPECT_EQ(ports, 1);

    // Empty entries and numbers beyond the table.
    ports = 0xEE;
    vendor = 0xEEEE;
    EXPECT_EQ(TQ500_GetCardPortNum(0, &ports), 3);
    EXPECT_EQ(TQ500_GetBoardInf(0, &vendor, &device, &subVendor, &subDevice, &subAux, &irq), 3);
    for (int boardNo = 16; boardNo <= 255; ++boardNo) {
      EXPECT_EQ(TQ500_GetCardPortNum(static_cast<uint8_t>(boardNo), &ports), 3);
      EXPECT_EQ(TQ500_GetBoardInf(static_cast<uint8_t>(boardNo), &vendor, &device, &subVendor, &subDevice,
                                  &subAux, &irq),
                3);
    }
    EXPECT_EQ(ports, 0xEE);
    EXPECT_EQ(vendor, 0xEEEEu);
  });
  BoardInfoReply wzl = MakeBoardInfo(0xC124, 5);  // kind bits of 0xC104 with a variant nibble
  wzl.irqNo = 0xAB34;                              // only the low byte is kept
  BoardInfoReply hrb = MakeBoardInfo(TQ500_KIND_HRB500, 15, 2);
  FakeDeviceServer d0(0, MakeBoardInfo(TQ500_KIND_TQ500, 9));
  FakeDeviceServer d1(1, wzl);
  FakeDeviceServer d2(2, MakeBoardInfo(TQ500_KIND_TQ500, 2));
  FakeDeviceServer d3(3, hrb);
  child.start();
  EXPECT_EQ(child.wait(), 0);
  for (FakeDeviceServer* d : {&d0, &d1, &d2, &d3}) {
    EXPECT_EQ(d->count(IOCTL_TQ500_GET_BOARD_INFO), 1u);
    EXPECT_EQ(d->received()[0].input.size(), 0u);
    EXPECT_EQ(d->received()[0].outputCapacity, 16u);
    EXPECT_TRUE(d->waitForNoHandles(5000));
    EXPECT_TRUE(d->problems().empty());
  }
}

// Both boards count; the later one takes the shared entry, so the first one's kind index is not
// found any more.
TEST_F(DiscoveryTest, SameSwitchNumberTwice) {
  ChildProcess child([](ChildProcess&) {
    EXPECT_EQ(TQ500_TotalBoard(), 2);
    EXPECT_EQ(TQ500_TotalTQ500Board(), 2);
    uint8_t sw = 0;
    EXPECT_EQ(TQ500_GetTQ500BoardSwitchNo(0, &sw), 3);
    EXPECT_EQ(sw, 16);
    EXPECT_EQ(TQ500_GetTQ500BoardSwitchNo(1, &sw), 0);
    EXPECT_EQ(sw, 3);
    uint32_t vendor, device, subVendor, subDevice, subAux, irq;
    EXPECT_EQ(TQ500_GetBoardInf(3, &vendor, &device, &subVendor, &subDevice, &subAux, &irq), 0);
    EXPECT_EQ(irq, 7u);
  });
  BoardInfoReply first = MakeBoardInfo(TQ500_KIND_TQ500, 3);
  first.irqNo = 5;
  BoardInfoReply second = MakeBoardInfo(TQ500_KIND_TQ500, 3);
  second.irqNo = 7;
  FakeDeviceServer d0(0, first);
  FakeDeviceServer d1(1, second);
  child.start();
  EXPECT_EQ(child.wait(), 0);
}

// Devices that cannot be entered are skipped without a trace; the others are still entered.
TEST_F(DiscoveryTest, UnusableDevicesAreSkipped) {
  ChildProcess child([](ChildProcess&) {
    EXPECT_EQ(TQ500_TotalBoard(), 2);
    EXPECT_EQ(TQ500_TotalTQ500Board(), 2);
    uint8_t sw = 0;
    EXPECT_EQ(TQ500_GetTQ500BoardSwitchNo(0, &sw), 0);
    EXPECT_EQ(sw, 4);
    EXPECT_EQ(TQ500_GetTQ500BoardSwitchNo(1, &sw), 0);
    EXPECT_EQ(sw, 6);  // only the low byte of the switch number counts
    for (uint8_t boardNo : {0, 1, 2, 3, 5, 15}) {
      EXPECT_EQ(TQ500_ActiveBoard(boardNo), 3) << int(boardNo);
      EXPECT_EQ(TQ500_BoardIsActive(boardNo), 3) << int(boardNo);
      EXPECT_EQ(TQ500_CloseBoard(boardNo), 3) << int(boardNo);
    }
  });
  FakeDeviceServer refusesOpen(0, MakeBoardInfo(TQ500_KIND_TQ500, 0));
  refusesOpen.refuseOpens(STATUS_ACCESS_DENIED);
  FakeDeviceServer refusesInfo(1, MakeBoardInfo(TQ500_KIND_TQ500, 1));
  refusesInfo.answer(IOCTL_TQ500_GET_BOARD_INFO, Refused(STATUS_DEVICE_NOT_CONNECTED));
  FakeDeviceServer unknownKind(2, MakeBoardInfo(0xC102, 2));
  FakeDeviceServer switchTooHigh(3, MakeBoardInfo(TQ500_KIND_WZL500, 16));
  FakeDeviceServer good(4, MakeBoardInfo(TQ500_KIND_TQ500, 4));
  BoardInfoReply highByte = MakeBoardInfo(TQ500_KIND_TQ500, 6);
  highByte.switchNo = 0x0106;
  FakeDeviceServer highByteSet(5, highByte);
  child.start();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(refusesInfo.count(IOCTL_TQ500_GET_BOARD_INFO), 1u);
  EXPECT_EQ(unknownKind.count(IOCTL_TQ500_GET_BOARD_INFO), 1u);
  for (FakeDeviceServer* d : {&refusesInfo, &unknownKind, &switchTooHigh, &good, &highByteSet})
    EXPECT_TRUE(d->waitForNoHandles());
}

// A device of the interface whose setup class differs in its first three fields is not counted.
TEST_F(DiscoveryTest, OnlyDevicesOfTheCardClassCount) {
  ChildProcess child([](ChildProcess& ch) {
    EXPECT_EQ(TQ500_TotalBoard(), 0);
    ch.send("none");
    ch.waitFor("again");
    EXPECT_EQ(TQ500_TotalBoard(), 1);
    uint8_t sw = 0;
    EXPECT_EQ(TQ500_GetTQ500BoardSwitchNo(0, &sw), 0);
    EXPECT_EQ(sw, 1);
  });
  platform::Guid otherClass = CardGuid();
  otherClass.data3 ^= 1;
  platform::Guid sameFirstFields = CardGuid();
  sameFirstFields.data4[7] ^= 0xFF;  // the last eight bytes are not compared
  FakeDeviceServer other(5, MakeBoardInfo(TQ500_KIND_TQ500, 0), otherClass);
  child.start();
  ASSERT_EQ(child.receive(), "none");
  EXPECT_EQ(other.totalOpens(), 0);
  FakeDeviceServer counted(0, MakeBoardInfo(TQ500_KIND_TQ500, 1), sameFirstFields);
  child.send("again");
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace tq500test
