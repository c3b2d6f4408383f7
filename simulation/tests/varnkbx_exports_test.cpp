// The plain-board library as the utility sees it: loaded by name, every export bound by name.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/module.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/runtime_dir.h"
#include "bus_sleepers.h"
#include "simulation/virtual_bus.h"
#include "varnkbx.h"

namespace {

using testsupport::eventually;

// Board 0: two ports on can0; board 1: four ports, two on q0 and two on q1; board 2: one port.
constexpr const char* kBoards = "C200 can0 can0; C400 q0 q0 q1 q1; C100 solo";

#define VARNKBX_EXPORTS(X) \
  X(CAN_TotalBoard) \
  X(CAN_GetBoardInf) \
  X(CAN_GetCardPortNum) \
  X(CAN_GetDllVersion) \
  X(CAN_ActiveBoard) \
  X(CAN_BoardIsActive) \
  X(CAN_Reset) \
  X(CAN_Init) \
  X(CAN_Config) \
  X(CAN_Status) \
  X(CAN_SendMsg) \
  X(CAN_RxMsgCount) \
  X(CAN_ReceiveMsg) \
  X(CAN_ClearSoftBuffer) \
  X(CAN_ClearDataOverrun) \
  X(CAN_OutputByte) \
  X(CAN_InputByte) \
  X(CAN_CloseBoard) \
  X(CAN_EnableRxIrq) \
  X(CAN_DisableRxIrq) \
  X(CAN_RxIrqStatus) \
  X(CAN_InstallIrq) \
  X(CAN_RemoveIrq) \
  X(CAN_IrqStatus) \
  X(CAN_GetSystemFreq)

// Function types, named apart from the exports so the slots below can carry the export names.
#define VARNKBX_TYPE(name) using name##_fn = decltype(&name);
VARNKBX_EXPORTS(VARNKBX_TYPE)
#undef VARNKBX_TYPE

struct Api {
#define VARNKBX_SLOT(name) name##_fn name = nullptr;
  VARNKBX_EXPORTS(VARNKBX_SLOT)
#undef VARNKBX_SLOT
};

// The library stays loaded for the whole test process, so its board setting is read once.
class LibraryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    dir = std::make_unique<testsupport::RuntimeDir>();
    setenv("TQ500_VARNKBX_BOARDS", kBoards, 1);
    module = platform::loadLibrary("VARNKBX.Dll");
    ASSERT_NE(module, nullptr);
#define BIND(name) api.name = reinterpret_cast<name##_fn>(platform::getProcAddress(module, #name));
    VARNKBX_EXPORTS(BIND)
#undef BIND
  }
  void TearDown() override { dir.reset(); }
  static inline platform::ModuleHandle module = nullptr;
  static inline Api api;
  std::unique_ptr<testsupport::RuntimeDir> dir;
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

CanPacket frame(uint32_t id, uint8_t dlc = 0, uint8_t first = 0) {
  CanPacket p{};
  p.id = id;
  p.dlc = dlc;
  for (int i = 0; i < 8; ++i) p.data[i] = static_cast<uint8_t>(first + i);
  return p;
}

class PlainBoards : public ::testing::Test {
 protected:
  const Api& kbx = LibraryEnvironment::api;

  void TearDown() override {
    for (uint8_t b = 0; b < 3; ++b) kbx.CAN_CloseBoard(b);
  }

  // The utility's opening sequence: activate, per port Init, Config, EnableRxIrq, then InstallIrq.
  void open(uint8_t board, std::initializer_list<uint8_t> ports, PortConfig config = {0, 0xFFFFFFFF, 4, 0, 0}) {
    ASSERT_EQ(kbx.CAN_ActiveBoard(board), 0);
    for (uint8_t p : ports) {
      ASSERT_EQ(kbx.CAN_Init(board, p), 0);
      ASSERT_EQ(kbx.CAN_Config(board, p, &config), 0);
      ASSERT_EQ(kbx.CAN_EnableRxIrq(board, p), 0);
    }
    ASSERT_EQ(kbx.CAN_GetSystemFreq(), 1000000000);
    ASSERT_EQ(kbx.CAN_InstallIrq(board), 0);
  }

  // Waits (generously) until the port holds at least n frames; returns the count.
  uint16_t waitFor(uint8_t board, uint8_t port, uint16_t n) {
    uint16_t c = 0;
    eventually([&] { return (c = kbx.CAN_RxMsgCount(board, port)) >= n; });
    return c;
  }

  // Sends a marker from `from` and returns the ids the port received up to and including it.
  std::vector<uint32_t> idsUntilMarker(uint8_t board, uint8_t from, uint8_t port) {
    CanPacket marker = frame(0x7FF);
    EXPECT_EQ(kbx.CAN_SendMsg(board, from, &marker), 0);
    std::vector<uint32_t> ids;
    CanPacket p{};
    while (ids.empty() || ids.back() != 0x7FF) {
      if (waitFor(board, port, 1) == 0) {
        ADD_FAILURE() << "marker never arrived";
        break;
      }
      EXPECT_EQ(kbx.CAN_ReceiveMsg(board, port, &p), 0);
      ids.push_back(p.id);
    }
    return ids;
  }
};

TEST_F(PlainBoards, EveryExportIsBoundByName) {
  const char* names[] = {"CAN_TotalBoard", "CAN_GetBoardInf", "CAN_GetCardPortNum", "CAN_GetDllVersion",
                         "CAN_ActiveBoard", "CAN_BoardIsActive", "CAN_Reset", "CAN_Init", "CAN_Config",
                         "CAN_Status", "CAN_SendMsg", "CAN_RxMsgCount", "CAN_ReceiveMsg",
                         "CAN_ClearSoftBuffer", "CAN_ClearDataOverrun", "CAN_OutputByte", "CAN_InputByte",
                         "CAN_CloseBoard", "CAN_EnableRxIrq", "CAN_DisableRxIrq", "CAN_RxIrqStatus",
                         "CAN_InstallIrq", "CAN_RemoveIrq", "CAN_IrqStatus", "CAN_GetSystemFreq"};
  for (const char* n : names) EXPECT_NE(platform::getProcAddress(LibraryEnvironment::module, n), nullptr) << n;
  // Nothing else leaves the library.
  EXPECT_EQ(platform::getProcAddress(LibraryEnvironment::module, "CAN_Nothing"), nullptr);
  EXPECT_EQ(platform::getProcAddress(LibraryEnvironment::module, "_ZN3sim7BusNode4sendERKNS_8BusFrameE"), nullptr);
}

TEST_F(PlainBoards, ListingReportsModelsAndPorts) {
  EXPECT_EQ(kbx.CAN_TotalBoard(), 3);
  const uint32_t models[] = {0xC200, 0xC400, 0xC100};
  const uint8_t ports[] = {2, 4, 1};
  for (uint8_t b = 0; b < 3; ++b) {
    uint32_t o[6] = {9, 9, 9, 9, 9, 9};
    ASSERT_EQ(kbx.CAN_GetBoardInf(b, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]), 0);
    EXPECT_EQ(o[0], b);
    EXPECT_EQ(o[1], ports[b]);
    EXPECT_EQ(o[3], models[b]);
    EXPECT_EQ(o[2] | o[4] | o[5], 0u);
    uint8_t n = 0;
    ASSERT_EQ(kbx.CAN_GetCardPortNum(b, &n), 0);
    EXPECT_EQ(n, ports[b]);
  }
  uint32_t o = 0;
  EXPECT_EQ(kbx.CAN_GetBoardInf(3, &o, &o, &o, &o, &o, &o), VARNKBX_NO_BOARD);
  EXPECT_EQ(kbx.CAN_GetBoardInf(0, nullptr, nullptr, nullptr, &o, nullptr, nullptr), 0);
  EXPECT_EQ(kbx.CAN_GetCardPortNum(0, nullptr), VARNKBX_BAD_ARG);
  uint8_t n = 0;
  EXPECT_EQ(kbx.CAN_GetCardPortNum(255, &n), VARNKBX_NO_BOARD);
  EXPECT_EQ(kbx.CAN_GetDllVersion(), 0x0100);
  EXPECT_EQ(kbx.CAN_GetSystemFreq(), 1000000000);
}

TEST_F(PlainBoards, ArgumentChecksInTheirOrder) {
  CanPacket p{};
  PortConfig c{0, 0xFFFFFFFF, 4, 0, 0};
  uint8_t byte = 0;
  struct Call {
    const char* name;
    std::function<uint16_t(uint8_t board, uint8_t port, bool nullArg)> call;
    bool takesPort, hasPointer;
  };
  const std::vector<Call> calls = {
      {"Reset", [&](uint8_t b, uint8_t q, bool) { return kbx.CAN_Reset(b, q); }, true, false},
      {"Init", [&](uint8_t b, uint8_t q, bool) { return kbx.CAN_Init(b, q); }, true, false},
      {"Config", [&](uint8_t b, uint8_t q, bool n) { return kbx.CAN_Config(b, q, n ? nullptr : &c); }, true, true},
      {"Status", [&](uint8_t b, uint8_t q, bool n) { return kbx.CAN_Status(b, q, n ? nullptr : &byte); }, true, true},
      {"SendMsg", [&](uint8_t b, uint8_t q, bool n) { return kbx.CAN_SendMsg(b, q, n ? nullptr : &p); }, true, true},
      {"ReceiveMsg", [&](uint8_t b, uint8_t q, bool n) { return kbx.CAN_ReceiveMsg(b, q, n ? nullptr : &p); }, true, true},
      {"ClearSoftBuffer", [&](uint8_t b, uint8_t q, bool) { return kbx.CAN_ClearSoftBuffer(b, q); }, true, false},
      {"ClearDataOverrun", [&](uint8_t b, uint8_t q, bool) { return kbx.CAN_ClearDataOverrun(b, q); }, true, false},
      {"OutputByte", [&](uint8_t b, uint8_t q, bool n) { return kbx.CAN_OutputByte(b, q, n ? 200 : 1, 5); }, true, true},
      {"InputByte", [&](uint8_t b, uint8_t q, bool n) { return kbx.CAN_InputByte(b, q, 1, n ? nullptr : &byte); }, true, true},
      {"EnableRxIrq", [&](uint8_t b, uint8_t q, bool) { return kbx.CAN_EnableRxIrq(b, q); }, true, false},
      {"DisableRxIrq", [&](uint8_t b, uint8_t q, bool) { return kbx.CAN_DisableRxIrq(b, q); }, true, false},
      {"RxIrqStatus", [&](uint8_t b, uint8_t q, bool n) { return kbx.CAN_RxIrqStatus(b, q, n ? nullptr : &byte); }, true, true},
      {"InstallIrq", [&](uint8_t b, uint8_t, bool) { return kbx.CAN_InstallIrq(b); }, false, false},
      {"RemoveIrq", [&](uint8_t b, uint8_t, bool) { return kbx.CAN_RemoveIrq(b); }, false, false},
      {"IrqStatus", [&](uint8_t b, uint8_t, bool n) { return kbx.CAN_IrqStatus(b, n ? nullptr : &byte); }, false, true},
  };
  for (const auto& k : calls) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.call(3, 0, true), VARNKBX_NO_BOARD);    // no board wins over every other fault
    EXPECT_EQ(k.call(255, 1, false), VARNKBX_NO_BOARD);
    EXPECT_EQ(k.call(0, 0, true), VARNKBX_NOT_ACTIVE);  // then: not active
    EXPECT_EQ(kbx.CAN_RxMsgCount(0, 1), 0);
  }
  ASSERT_EQ(kbx.CAN_ActiveBoard(0), 0);
  for (const auto& k : calls) {
    SCOPED_TRACE(k.name);
    if (k.takesPort) {
      EXPECT_EQ(k.call(0, 0, true), VARNKBX_BAD_PORT);  // then: the port
      EXPECT_EQ(k.call(0, 3, false), VARNKBX_BAD_PORT);
    }
    if (k.hasPointer) {
      EXPECT_EQ(k.call(0, 1, true), VARNKBX_BAD_ARG);
    }
  }
  EXPECT_EQ(kbx.CAN_RxMsgCount(0, 0), 0);
  EXPECT_EQ(kbx.CAN_RxMsgCount(0, 3), 0);
  EXPECT_EQ(kbx.CAN_RxMsgCount(7, 1), 0);
  EXPECT_EQ(kbx.CAN_ReceiveMsg(0, 2, &p), VARNKBX_NO_FRAME);
  EXPECT_EQ(kbx.CAN_BoardIsActive(0), 1);
  EXPECT_EQ(kbx.CAN_BoardIsActive(1), 0);
  EXPECT_EQ(kbx.CAN_BoardIsActive(3), VARNKBX_NO_BOARD);
  EXPECT_EQ(kbx.CAN_CloseBoard(1), 0);  // not active: nothing to do
  EXPECT_EQ(kbx.CAN_CloseBoard(3), VARNKBX_NO_BOARD);
}

TEST_F(PlainBoards, FrameSentOnPortOneArrivesOnPortTwo) {
  open(0, {1, 2});
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  const uint64_t before = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);

  CanPacket out = frame(0x123, 12, 0x10);  // dlc above 8 goes as 8
  ASSERT_EQ(kbx.CAN_SendMsg(0, 1, &out), 0);
  CanPacket ext = frame(0x1ABCDEF0, 0);
  ext.mode = 7;  // any non-zero mode is 29-bit
  ext.rtr = 9;
  ext.dlc = 3;
  ASSERT_EQ(kbx.CAN_SendMsg(0, 1, &ext), 0);

  ASSERT_EQ(waitFor(0, 2, 2), 2);
  CanPacket in{};
  ASSERT_EQ(kbx.CAN_ReceiveMsg(0, 2, &in), 0);
  EXPECT_EQ(in.id, 0x123u);
  EXPECT_EQ(in.mode, 0);
  EXPECT_EQ(in.rtr, 0);
  EXPECT_EQ(in.dlc, 8);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(in.data[i], 0x10 + i);
  EXPECT_GE(in.timeStamp, before);
  const uint64_t first = in.timeStamp;
  ASSERT_EQ(kbx.CAN_ReceiveMsg(0, 2, &in), 0);
  EXPECT_EQ(in.id, 0x1ABCDEF0u);
  EXPECT_EQ(in.mode, 1);
  EXPECT_EQ(in.rtr, 1);
  EXPECT_EQ(in.dlc, 3);
  EXPECT_GE(in.timeStamp, first);
  EXPECT_EQ(kbx.CAN_ReceiveMsg(0, 2, &in), VARNKBX_NO_FRAME);
  EXPECT_EQ(kbx.CAN_RxMsgCount(0, 1), 0);  // a port does not hear itself

  CanPacket bad = frame(0x800);
  EXPECT_EQ(kbx.CAN_SendMsg(0, 1, &bad), VARNKBX_BAD_ARG);
  bad.mode = 1;
  bad.id = 0x20000000;
  EXPECT_EQ(kbx.CAN_SendMsg(0, 1, &bad), VARNKBX_BAD_ARG);
}

TEST_F(PlainBoards, ReceptionNeedsPortEnabledAndInterruptInstalled) {
  ASSERT_EQ(kbx.CAN_ActiveBoard(0), 0);
  ASSERT_EQ(kbx.CAN_Init(0, 1), 0);
  ASSERT_EQ(kbx.CAN_Init(0, 2), 0);
  CanPacket p = frame(0x001);
  ASSERT_EQ(kbx.CAN_EnableRxIrq(0, 2), 0);
  ASSERT_EQ(kbx.CAN_SendMsg(0, 1, &p), 0);  // interrupt not installed yet: not stored
  ASSERT_EQ(kbx.CAN_InstallIrq(0), 0);
  p.id = 0x002;
  ASSERT_EQ(kbx.CAN_SendMsg(0, 1, &p), 0);
  EXPECT_EQ(idsUntilMarker(0, 1, 2), (std::vector<uint32_t>{0x002, 0x7FF}));

  ASSERT_EQ(kbx.CAN_DisableRxIrq(0, 2), 0);
  p.id = 0x003;
  ASSERT_EQ(kbx.CAN_SendMsg(0, 1, &p), 0);  // paused: not stored
  ASSERT_EQ(kbx.CAN_EnableRxIrq(0, 2), 0);
  EXPECT_EQ(idsUntilMarker(0, 1, 2), (std::vector<uint32_t>{0x7FF}));

  ASSERT_EQ(kbx.CAN_RemoveIrq(0), 0);
  uint8_t installed = 9, enabled = 9;
  ASSERT_EQ(kbx.CAN_IrqStatus(0, &installed), 0);
  ASSERT_EQ(kbx.CAN_RxIrqStatus(0, 2, &enabled), 0);
  EXPECT_EQ(installed, 0);
  EXPECT_EQ(enabled, 1);
  p.id = 0x004;
  ASSERT_EQ(kbx.CAN_SendMsg(0, 1, &p), 0);  // interrupt removed: not stored
  ASSERT_EQ(kbx.CAN_InstallIrq(0), 0);      // installed before enabling works as well
  EXPECT_EQ(idsUntilMarker(0, 1, 2), (std::vector<uint32_t>{0x7FF}));
}

// A port that stores nothing (reception off, or the receive interrupt removed) does not wait on
// the bus, so frames do not wake it.
TEST_F(PlainBoards, PortThatStoresNothingIsNotWokenByFrames) {
  sim::BusMapping bus("solo");
  auto sender = sim::BusNode::attach("solo", 125000);
  ASSERT_EQ(kbx.CAN_ActiveBoard(2), 0);
  ASSERT_EQ(kbx.CAN_Init(2, 1), 0);
  ASSERT_EQ(kbx.CAN_InstallIrq(2), 0);
  auto sendSome = [&] {
    sim::BusFrame f;
    for (uint32_t i = 0; i < 20; ++i) ASSERT_TRUE(sender->send(f));
  };
  sendSome();
  EXPECT_EQ(simtest::sleeperFor(bus, 125000), nullptr);  // reception off

  ASSERT_EQ(kbx.CAN_EnableRxIrq(2, 1), 0);
  EXPECT_TRUE(eventually([&] { return simtest::sleeperFor(bus, 125000) != nullptr; }));
  ASSERT_EQ(kbx.CAN_RemoveIrq(2), 0);
  EXPECT_TRUE(eventually([&] { return simtest::sleeperFor(bus, 125000) == nullptr; }));
  sendSome();
  EXPECT_EQ(simtest::sleeperFor(bus, 125000), nullptr);
  EXPECT_EQ(kbx.CAN_RxMsgCount(2, 1), 0);  // frames sent meanwhile are not stored later either

  ASSERT_EQ(kbx.CAN_InstallIrq(2), 0);
  EXPECT_TRUE(eventually([&] { return simtest::sleeperFor(bus, 125000) != nullptr; }));
  CanPacket p = frame(0x123);
  sim::BusFrame f;
  f.id = 0x123;
  ASSERT_TRUE(sender->send(f));
  EXPECT_EQ(waitFor(2, 1, 1), 1);
  ASSERT_EQ(kbx.CAN_ReceiveMsg(2, 1, &p), 0);
  EXPECT_EQ(p.id, 0x123u);
}

TEST_F(PlainBoards, AcceptanceFilterFromPortConfig) {
  // Byte 0 of accCode is the first acceptance register: pass only 11-bit identifier 0x123
  // (ACR0 = 0x24, ACR1 = 0x60), data bytes and the unused nibble don't care.
  const PortConfig only123{0x00006024, 0xFFFF0F00, 4, 0, 0};
  open(0, {1});
  ASSERT_EQ(kbx.CAN_Init(0, 2), 0);
  ASSERT_EQ(kbx.CAN_Config(0, 2, &only123), 0);
  ASSERT_EQ(kbx.CAN_EnableRxIrq(0, 2), 0);
  for (uint32_t id : {0x124u, 0x123u, 0x023u, 0x123u}) {
    CanPacket p = frame(id, 2);
    ASSERT_EQ(kbx.CAN_SendMsg(0, 1, &p), 0);
  }
  ASSERT_EQ(waitFor(0, 2, 2), 2);
  CanPacket in{};
  ASSERT_EQ(kbx.CAN_ReceiveMsg(0, 2, &in), 0);
  EXPECT_EQ(in.id, 0x123u);
  ASSERT_EQ(kbx.CAN_ReceiveMsg(0, 2, &in), 0);
  EXPECT_EQ(in.id, 0x123u);
  // The marker (0x7FF) does not pass either; nothing else may be waiting.
  CanPacket marker = frame(0x7FF);
  ASSERT_EQ(kbx.CAN_SendMsg(0, 1, &marker), 0);
  ASSERT_EQ(kbx.CAN_Init(0, 2), 0);  // back to accepting everything
  ASSERT_EQ(kbx.CAN_EnableRxIrq(0, 2), 0);
  EXPECT_EQ(idsUntilMarker(0, 1, 2), (std::vector<uint32_t>{0x7FF}));
}

TEST_F(PlainBoards, PortsOfOtherBitRatesDoNotHearEachOther) {
  struct Case {
    PortConfig receiver;
    bool hears;
  } cases[] = {
      {{0, 0xFFFFFFFF, 4, 0, 0}, true},        // 125K
      {{0, 0xFFFFFFFF, 0, 0x03, 0x1C}, true},  // user timing 125 kbit/s
      {{0, 0xFFFFFFFF, 9, 0x03, 0x1C}, true},  // index above 8 is user timing
      {{0, 0xFFFFFFFF, 5, 0, 0}, false},       // 250K
      {{0, 0xFFFFFFFF, 0, 0x01, 0x1C}, false}, // user timing 250 kbit/s
  };
  open(0, {1, 2});  // both at 125K
  for (const auto& c : cases) {
    ASSERT_EQ(kbx.CAN_Config(0, 2, &c.receiver), 0);
    CanPacket p = frame(0x100);
    ASSERT_EQ(kbx.CAN_SendMsg(0, 1, &p), 0);
    // A marker at the receiver's own bit rate shows when the frame has gone by.
    ASSERT_EQ(kbx.CAN_Config(0, 1, &c.receiver), 0);
    std::vector<uint32_t> want{0x7FF};
    if (c.hears) want.insert(want.begin(), 0x100);
    EXPECT_EQ(idsUntilMarker(0, 1, 2), want) << int(c.receiver.baudIndex) << " " << int(c.receiver.bt0);
    const PortConfig k125{0, 0xFFFFFFFF, 4, 0, 0};
    ASSERT_EQ(kbx.CAN_Config(0, 1, &k125), 0);
  }
}

TEST_F(PlainBoards, LossIsReportedWithTheFirstFrameAfterIt) {
  open(1, {1, 2});  // bus q0
  // The port's receive thread takes frames from the bus a little later than they were sent: the
  // buffer is filled first, and only then the frame that is lost, so that no frame is still on
  // its way when the reads below make room.
  auto send = [&](uint32_t i) {
    CanPacket p = frame(i & 0x7FF, 4);
    p.data[0] = static_cast<uint8_t>(i);
    p.data[1] = static_cast<uint8_t>(i >> 8);
    ASSERT_EQ(kbx.CAN_SendMsg(1, 1, &p), 0);
  };
  for (uint32_t i = 0; i < 4096; ++i) send(i);
  ASSERT_EQ(waitFor(1, 2, 4096), 4096);
  send(4096);
  // The buffer is full; status bit 1 tells that a frame was lost.
  uint8_t status = 0;
  ASSERT_TRUE(eventually([&] { return kbx.CAN_Status(1, 2, &status) == 0 && (status & 0x02); }));
  EXPECT_EQ(kbx.CAN_RxMsgCount(1, 2), 4096);

  CanPacket in{};
  EXPECT_EQ(kbx.CAN_ReceiveMsg(1, 2, &in), VARNKBX_LOST);
  EXPECT_EQ(in.data[0] | in.data[1] << 8, 0);  // the oldest frames stay, the newest were lost
  for (uint32_t i = 1; i < 4096; ++i) {
    ASSERT_EQ(kbx.CAN_ReceiveMsg(1, 2, &in), 0) << i;
    ASSERT_EQ(static_cast<uint32_t>(in.data[0] | in.data[1] << 8), i);
  }
  EXPECT_EQ(kbx.CAN_ReceiveMsg(1, 2, &in), VARNKBX_NO_FRAME);
  ASSERT_EQ(kbx.CAN_Status(1, 2, &status), 0);
  EXPECT_EQ(status & 0x03, 0);
}

TEST_F(PlainBoards, ClearingDropsWaitingFramesAndLoss) {
  open(1, {3, 4});  // bus q1
  // The buffer is filled first, then one frame is lost: none is still on its way to the port.
  CanPacket f10 = frame(0x10);
  for (uint32_t i = 0; i < 4096; ++i) ASSERT_EQ(kbx.CAN_SendMsg(1, 3, &f10), 0);
  ASSERT_EQ(waitFor(1, 4, 4096), 4096);
  ASSERT_EQ(kbx.CAN_SendMsg(1, 3, &f10), 0);
  uint8_t status = 0;
  ASSERT_TRUE(eventually([&] { return kbx.CAN_Status(1, 4, &status) == 0 && (status & 0x02); }));
  ASSERT_EQ(kbx.CAN_ClearDataOverrun(1, 4), 0);
  ASSERT_EQ(kbx.CAN_Status(1, 4, &status), 0);
  EXPECT_EQ(status & 0x03, 0x01);  // frames still waiting, loss forgotten
  ASSERT_EQ(kbx.CAN_ClearSoftBuffer(1, 4), 0);
  EXPECT_EQ(kbx.CAN_RxMsgCount(1, 4), 0);
  EXPECT_EQ(idsUntilMarker(1, 3, 4), (std::vector<uint32_t>{0x7FF}));
  CanPacket p = frame(0x20);
  ASSERT_EQ(kbx.CAN_SendMsg(1, 3, &p), 0);
  ASSERT_EQ(waitFor(1, 4, 1), 1);
  ASSERT_EQ(kbx.CAN_Reset(1, 4), 0);  // reset drops frames and stops reception
  EXPECT_EQ(kbx.CAN_RxMsgCount(1, 4), 0);
  uint8_t enabled = 9;
  ASSERT_EQ(kbx.CAN_RxIrqStatus(1, 4, &enabled), 0);
  EXPECT_EQ(enabled, 0);
}

TEST_F(PlainBoards, RegisterImageKeepsWhatWasWritten) {
  ASSERT_EQ(kbx.CAN_ActiveBoard(2), 0);
  uint8_t v = 0;
  ASSERT_EQ(kbx.CAN_OutputByte(2, 1, 127, 0x5A), 0);
  ASSERT_EQ(kbx.CAN_InputByte(2, 1, 127, &v), 0);
  EXPECT_EQ(v, 0x5A);
  EXPECT_EQ(kbx.CAN_InputByte(2, 1, 128, &v), VARNKBX_BAD_ARG);
}

TEST_F(PlainBoards, ClosedBoardRefusesAndReopens) {
  open(0, {1, 2});
  ASSERT_EQ(kbx.CAN_ActiveBoard(0), 0);  // activating again changes nothing
  uint8_t installed = 0;
  ASSERT_EQ(kbx.CAN_IrqStatus(0, &installed), 0);
  EXPECT_EQ(installed, 1);
  ASSERT_EQ(kbx.CAN_CloseBoard(0), 0);
  EXPECT_EQ(kbx.CAN_BoardIsActive(0), 0);
  CanPacket p = frame(1);
  EXPECT_EQ(kbx.CAN_SendMsg(0, 1, &p), VARNKBX_NOT_ACTIVE);
  open(0, {1, 2});
  EXPECT_EQ(idsUntilMarker(0, 1, 2), (std::vector<uint32_t>{0x7FF}));
}

TEST_F(PlainBoards, FramesBetweenBoardsOfTwoProcesses) {
  constexpr uint32_t kFrames = 2000;
  testsupport::Pipe ready;
  testsupport::Child child([&] {
    // The child opens its own board 0; its port 2 is on the same bus as the parent's port 1.
    if (kbx.CAN_ActiveBoard(0) || kbx.CAN_Init(0, 2) || kbx.CAN_EnableRxIrq(0, 2) || kbx.CAN_InstallIrq(0))
      return 1;
    ready.post();
    CanPacket in{};
    for (uint32_t i = 0; i < kFrames; ++i) {
      uint16_t r = VARNKBX_NO_FRAME;
      eventually([&] { return (r = kbx.CAN_ReceiveMsg(0, 2, &in)) != VARNKBX_NO_FRAME; });
      if (r != 0) return 2;
      if (in.id != (i & 0x7FF) || in.data[0] != static_cast<uint8_t>(i)) return 3;
    }
    kbx.CAN_CloseBoard(0);
    return 0;
  });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(ready.await());
  open(0, {1});
  for (uint32_t i = 0; i < kFrames; ++i) {
    CanPacket p = frame(i & 0x7FF, 1, static_cast<uint8_t>(i));
    ASSERT_EQ(kbx.CAN_SendMsg(0, 1, &p), 0);
  }
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(PlainBoards, CallsFromSeveralThreadsAtOnce) {
  open(0, {1, 2});
  constexpr int kSenders = 3;
  constexpr uint32_t kEach = 1000;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (uint32_t i = 0; i < kEach; ++i) {
        CanPacket p = frame(static_cast<uint32_t>(s), 2);
        p.data[0] = static_cast<uint8_t>(i);
        p.data[1] = static_cast<uint8_t>(i >> 8);
        kbx.CAN_SendMsg(0, 1, &p);
        uint8_t st;
        kbx.CAN_Status(0, 1, &st);
      }
    });
  }
  std::vector<uint32_t> next(kSenders, 0);
  uint32_t total = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (total < kSenders * kEach && std::chrono::steady_clock::now() < end) {
    const uint16_t n = kbx.CAN_RxMsgCount(0, 2);
    if (n == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    for (uint16_t k = 0; k < n; ++k) {
      CanPacket in{};
      ASSERT_EQ(kbx.CAN_ReceiveMsg(0, 2, &in), 0);
      ASSERT_LT(in.id, static_cast<uint32_t>(kSenders));
      EXPECT_EQ(static_cast<uint32_t>(in.data[0] | in.data[1] << 8), next[in.id]++);
      ++total;
    }
  }
  for (auto& t : senders) t.join();
  EXPECT_EQ(total, kSenders * kEach);
}

}  // namespace
