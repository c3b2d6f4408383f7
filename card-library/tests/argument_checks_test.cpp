// The standard order of checks for the frame, port, cyclic, raw memory, command and loader exports:
// not initialised, no such board, not active, bad port; none of them sends its request then.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

#include "card-library/tests/card_script.h"
#include "card-library/tests/child_process.h"
#include "card-library/tests/fake_device_server.h"
#include "card-library/tests/test_support.h"
#include "tq500.h"
#include "tq500_ioctl.h"

namespace tq500test {
namespace {

using namespace tq500;

// Each test here runs its calls in a ChildProcess against a FakeDeviceServer, which records every
// request that reaches the card.
class ArgumentChecksTest : public RuntimeDirTest {};

// One row per export under test, so that a single loop can drive every export through the same
// board and port arguments.
struct Export {
  const char* name;
  // Every export's result is widened to uint32_t, so exports with different return types fit one
  // table.
  std::function<uint32_t(uint8_t boardNo, uint8_t port)> call;
  // False for exports with no port argument; their lambdas ignore the port, and the bad-port loop
  // skips them.
  bool hasPort;
  // For these exports, Expected turns every failure result into 0.
  bool countsOnly;  // gives 0 for every failure
};

// The table is built once, on first call. The buffers are function-local statics so that the
// capture-less lambdas can still refer to them.
const std::vector<Export>& Exports() {
  // 8192 bytes covers the largest length passed below (8187 for Load_DownloadData, 7001 for
  // DPRAMReadMultiByte). No call can point past this buffer, even if one got through to the card.
  static uint8_t bytes[8192];
  static uint16_t word;
  static uint32_t dword, dwords[4];
  static CanPacket packet;
  static PortConfig config;
  // Every byte-pointer argument gets this one buffer.
  static uint8_t* b = bytes;
  static const std::vector<Export> exports = {
      {"SendWithoutStruct",
       [](uint8_t n, uint8_t p) { return TQ500_SendWithoutStruct(n, p, 0, 1, 0, 1, b); }, true,
       false},
      {"SendMsg", [](uint8_t n, uint8_t p) { return TQ500_SendMsg(n, p, &packet); }, true, false},
      {"ReceiveWithoutStruct",
       [](uint8_t n, uint8_t p) {
         // Several outputs share one buffer and one dword; in this test each call is meant to be
         // stopped by a check before any reply is written.
         return TQ500_ReceiveWithoutStruct(n, p, b, &dword, b, b, b, &dword, &dword);
       },
       true, false},
      {"ReceiveMsg", [](uint8_t n, uint8_t p) { return TQ500_ReceiveMsg(n, p, &packet); }, true,
       false},
      {"ReceiveMultiMsg",
       [](uint8_t n, uint8_t p) { return TQ500_ReceiveMultiMsg(n, p, 1, 5, &packet); }, true, true},
      {"ReceiveMultiMsgWithoutStruct",
       [](uint8_t n, uint8_t p) {
         return TQ500_ReceiveMultiMsgWithoutStruct(n, p, 1, 5, b, dwords, b, b, b, dwords, dwords);
       },
       true, true},
      {"RxMsgCount", [](uint8_t n, uint8_t p) { return TQ500_RxMsgCount(n, p); }, true, true},
      {"Reset", [](uint8_t n, uint8_t p) { return TQ500_Reset(n, p); }, true, false},
      {"Init", [](uint8_t n, uint8_t p) { return TQ500_Init(n, p); }, true, false},
      {"HardwareReset", [](uint8_t n, uint8_t p) { return TQ500_HardwareReset(n, p); }, true,
       false},
      {"Check186Mode", [](uint8_t n, uint8_t) { return TQ500_Check186Mode(n, b); }, false, false},
      {"Status", [](uint8_t n, uint8_t p) { return TQ500_Status(n, p, b); }, true, false},
      {"ConfigWithoutStruct",
       [](uint8_t n, uint8_t p) { return TQ500_ConfigWithoutStruct(n, p, 0, 0, 4, 0, 0); }, true,
       false},
      {"Config", [](uint8_t n, uint8_t p) { return TQ500_Config(n, p, &config); }, true, false},
      {"SJA1000Config",
       [](uint8_t n, uint8_t p) { return TQ500_SJA1000Config(n, p, 0, 0, 4, 0, 0); }, true, false},
      {"ClearBufferStatus", [](uint8_t n, uint8_t p) { return TQ500_ClearBufferStatus(n, p); },
       true, false},
      {"ClearSoftBuffer", [](uint8_t n, uint8_t p) { return TQ500_ClearSoftBuffer(n, p); }, true,
       false},
      {"ClearTxSoftBuffer", [](uint8_t n, uint8_t p) { return TQ500_ClearTxSoftBuffer(n, p); },
       true, false},
      {"ClearRxSoftBuffer", [](uint8_t n, uint8_t p) { return TQ500_ClearRxSoftBuffer(n, p); },
       true, false},
      {"ClearDataOverrun", [](uint8_t n, uint8_t p) { return TQ500_ClearDataOverrun(n, p); }, true,
       false},
      {"InputByte", [](uint8_t n, uint8_t p) { return TQ500_InputByte(n, p, 0, b); }, true, false},
      {"OutputByte", [](uint8_t n, uint8_t p) { return TQ500_OutputByte(n, p, 0, 0); }, true,
       false},
      {"EnableSJA1000", [](uint8_t n, uint8_t p) { return TQ500_EnableSJA1000(n, p); }, true,
       false},
      {"DisableSJA1000", [](uint8_t n, uint8_t p) { return TQ500_DisableSJA1000(n, p); }, true,
       false},
      {"SetSystemMsg", [](uint8_t n, uint8_t p) { return TQ500_SetSystemMsg(n, p, 1); }, true,
       false},
      {"IsTxTimeout", [](uint8_t n, uint8_t p) { return TQ500_IsTxTimeout(n, p, b); }, true, false},
      {"AdjustDateTime", [](uint8_t n, uint8_t) { return TQ500_AdjustDateTime(n); }, false, false},
      {"AutoResetFirmware", [](uint8_t n, uint8_t) { return TQ500_AutoResetFirmware(n, 1); }, false,
       false},
      {"AddCyclicTxMsg",
       [](uint8_t n, uint8_t p) { return TQ500_AddCyclicTxMsg(n, p, 0, 1, 0, 0, b, 1, 1, b); },
       true, false},
      {"DeleteCyclicTxMsg", [](uint8_t n, uint8_t p) { return TQ500_DeleteCyclicTxMsg(n, p, 0); },
       true, false},
      {"EnableCyclicTxMsg", [](uint8_t n, uint8_t p) { return TQ500_EnableCyclicTxMsg(n, p, 0); },
       true, false},
      {"DisableCyclicTxMsg", [](uint8_t n, uint8_t p) { return TQ500_DisableCyclicTxMsg(n, p, 0); },
       true, false},
      {"CheckCyclicTxRestMsg",
       [](uint8_t n, uint8_t p) { return TQ500_CheckCyclicTxRestMsg(n, p, 0, &dword); }, true,
       false},
      {"DPRAMReadByte", [](uint8_t n, uint8_t p) { return TQ500_DPRAMReadByte(n, p, 7000, b); },
       true, false},
      {"DPRAMReadWord", [](uint8_t n, uint8_t p) { return TQ500_DPRAMReadWord(n, p, 6998, &word); },
       true, false},
      {"DPRAMReadDword",
       [](uint8_t n, uint8_t p) { return TQ500_DPRAMReadDword(n, p, 6996, &dword); }, true, false},
      {"DPRAMReadMultiByte",
       [](uint8_t n, uint8_t p) { return TQ500_DPRAMReadMultiByte(n, p, 0, b, 7001); }, true,
       false},
      {"DPRAMWriteByte", [](uint8_t n, uint8_t p) { return TQ500_DPRAMWriteByte(n, p, 7000, 0); },
       true, false},
      {"DPRAMWriteWord", [](uint8_t n, uint8_t p) { return TQ500_DPRAMWriteWord(n, p, 6998, 0); },
       true, false},
      {"DPRAMWriteDword", [](uint8_t n, uint8_t p) { return TQ500_DPRAMWriteDword(n, p, 6996, 0); },
       true, false},
      {"DPRAMWriteMultiByte",
       [](uint8_t n, uint8_t p) { return TQ500_DPRAMWriteMultiByte(n, p, 1, b, 7000); }, true,
       false},
      {"DPRAMMemset", [](uint8_t n, uint8_t p) { return TQ500_DPRAMMemset(n, p, 7000, 0, 1); },
       true, false},
      {"DPRAMInttToTQ500", [](uint8_t n, uint8_t p) { return TQ500_DPRAMInttToTQ500(n, p, 224); },
       true, false},
      {"SendCmd", [](uint8_t n, uint8_t p) { return TQ500_SendCmd(n, p, b, 513); }, true, false},
      {"ReceiveCmd", [](uint8_t n, uint8_t p) { return TQ500_ReceiveCmd(n, p, b, &word); }, true,
       false},
      {"ClearReceiveCmd", [](uint8_t n, uint8_t p) { return TQ500_ClearReceiveCmd(n, p); }, true,
       false},
      {"InstallUserISR", [](uint8_t n, uint8_t) { return TQ500_InstallUserISR(n, [] {}); }, false,
       false},
      {"RemoveUserISR", [](uint8_t n, uint8_t) { return TQ500_RemoveUserISR(n); }, false, false},
      {"ReadUserInttType", [](uint8_t n, uint8_t) { return TQ500_ReadUserInttType(n, b); }, false,
       false},
      {"RunUserProgram", [](uint8_t n, uint8_t) { return TQ500_RunUserProgram(n, 1); }, false,
       false},
      {"EndUserProgram", [](uint8_t n, uint8_t) { return TQ500_EndUserProgram(n, 1); }, false,
       false},
      {"Load_Init", [](uint8_t n, uint8_t) { return TQ500_Load_Init(n); }, false, false},
      {"Load_GetFirmwareInfo",
       [](uint8_t n, uint8_t) {
         FirmwareInfo i;
         return TQ500_Load_GetFirmwareInfo(n, &i);
       },
       false, false},
      {"Load_DeleteFirmware", [](uint8_t n, uint8_t) { return TQ500_Load_DeleteFirmware(n); },
       false, false},
      {"Load_RunProgram", [](uint8_t n, uint8_t) { return TQ500_Load_RunProgram(n); }, false,
       false},
      {"Load_Reset", [](uint8_t n, uint8_t) { return TQ500_Load_Reset(n); }, false, false},
      {"Load_IntoDownloadMode", [](uint8_t n, uint8_t) { return TQ500_Load_IntoDownloadMode(n); },
       false, false},
      {"Load_DownloadInfo",
       [](uint8_t n, uint8_t) { return TQ500_Load_DownloadInfo(n, FirmwareInfo{}); }, false, false},
      {"Load_DownloadData",
       [](uint8_t n, uint8_t) { return TQ500_Load_DownloadData(n, 1, b, 8187); }, false, false},
  };
  return exports;
}

// Example: RxMsgCount on board 16 gives 3 in the table of results, but is expected to give 0 here.
uint32_t Expected(const Export& e, uint32_t result) { return e.countsOnly ? 0 : result; }

// The checks come in their order; with every check passed, the export's own argument check (or
// the loader gate) answers, so the fake card sees none of these exports' requests.
TEST_F(ArgumentChecksTest, StandardOrder) {
  // The whole run happens in a child process, and the fake card is created before the child
  // starts; the first loop below then sees the library with no board list at all.
  ChildProcess child([](ChildProcess&) {
    for (const Export& e : Exports()) {
      SCOPED_TRACE(e.name);
      // With nothing discovered, every export gives 1, whatever the board and port; board 0 and
      // port 1 would be valid later.
      EXPECT_EQ(e.call(0, 1), Expected(e, 1));  // nothing discovered yet
    }
    // Discovery lists the single fake card, whose board number is 0.
    ASSERT_EQ(TQ500_TotalBoard(), 1);
    for (const Export& e : Exports()) {
      SCOPED_TRACE(e.name);
      // Port 1 passes the port check, so these results come from the board checks: numbers past
      // the table give 3, the empty entry 1 gives 3, and the listed but inactive board 0 gives 2.
      EXPECT_EQ(e.call(16, 1), Expected(e, 3));
      EXPECT_EQ(e.call(255, 1), Expected(e, 3));
      EXPECT_EQ(e.call(1, 1), Expected(e, 3));  // empty entry
      EXPECT_EQ(e.call(0, 1), Expected(e, 2));  // not active
    }
    // AnswerActivation on the fake card lets this succeed, so the calls that follow reach the port
    // check.
    ASSERT_EQ(TQ500_ActiveBoard(0), 0);
    for (const Export& e : Exports()) {
      if (!e.hasPort) continue;
      SCOPED_TRACE(e.name);
      // Port 0 and port 2 both fail the port check with 4; board 0 was activated above, so only
      // the port is wrong.
      EXPECT_EQ(e.call(0, 0), Expected(e, 4));
      EXPECT_EQ(e.call(0, 2), Expected(e, 4));
    }
    // Past the board and port checks: the bound, range or gate of the export itself.
    for (const char* name :
         {"DPRAMReadByte", "DPRAMReadWord", "DPRAMReadDword", "DPRAMReadMultiByte",
          "DPRAMWriteByte", "DPRAMWriteWord", "DPRAMWriteDword", "DPRAMWriteMultiByte",
          "DPRAMMemset", "DPRAMInttToTQ500", "SendCmd"})
      for (const Export& e : Exports())
        if (std::string(e.name) == name) {
          // Each DPRAM access ends one byte later than a 7000-byte range: 7000+1, 6998+2, 6996+4,
          // 0+7001, 1+7000, and a memset of 1 at 7000. SendCmd gets 513 bytes and DPRAMInttToTQ500
          // gets 224. Each of these answers 25 with no request sent.
          EXPECT_EQ(e.call(0, 1), 25u) << name;
        }
    for (const char* name : {"Load_GetFirmwareInfo", "Load_DeleteFirmware", "Load_RunProgram",
                             "Load_Reset", "Load_DownloadInfo", "Load_DownloadData"})
      for (const Export& e : Exports())
        if (std::string(e.name) == name) {
          // Load_Init and Load_IntoDownloadMode are left out of this list; the rest are stopped by
          // the loader gate with 35.
          EXPECT_EQ(e.call(0, 1), 35u) << name;
        }
  });
  // A fake card at index 0 that reports one TQ500-kind board numbered 0.
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 0));
  AnswerActivation(card);
  child.start();
  EXPECT_EQ(child.wait(), 0);
  // These are discovery, the activity probe, the activation requests, and two more codes the test
  // tolerates. Any other code means some check let an export's request through.
  const std::set<uint32_t> allowed = {IOCTL_TQ500_GET_BOARD_INFO,     IOCTL_TQ500_BOARD_IS_ACTIVE,
                                      IOCTL_TQ500_ACTIVATE_BOARD,     IOCTL_TQ500_INSTALL_IRQ,
                                      IOCTL_TQ500_GET_USER_INT_COUNT, IOCTL_TQ500_GET_DEBUG_TEXT};
  // received() holds every request of the child's whole run, and CodeName names the offending one.
  for (const ReceivedRequest& r : card.received())
    EXPECT_TRUE(allowed.count(r.code)) << CodeName(r.code) << " went out";
}

}  // namespace
}  // namespace tq500test
