// The trace lines of the 64-bit build for frames, port control, commands and the loader; the
// exports that write none stay silent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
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
using Lines = std::vector<std::string>;

// Points TQ500_DEBUG_OUTPUT at trace.log in the runtime directory before any child is forked, so
// the child's library inherits it and writes its trace lines there.
class CardTraceTest : public RuntimeDirTest {
 protected:
  void SetUp() override {
    RuntimeDirTest::SetUp();
    tracePath_ = (runtimeDir() / "trace.log").string();
    setenv("TQ500_DEBUG_OUTPUT", tracePath_.c_str(), 1);
  }
  // Reads every line and then deletes the file, so each call returns only what was written since
  // the previous one; when there is no file yet, the loop reads nothing and the result is empty.
  Lines TakeLines() {
    Lines lines;
    std::ifstream in(tracePath_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    in.close();
    std::remove(tracePath_.c_str());
    return lines;
  }
  std::string tracePath_;
};

TEST_F(CardTraceTest, LinesOfTheSecondHalf) {
  // Three handshakes split the run: the lines activation wrote are thrown away, the silent calls
  // must add none, and the rest are compared after the child exits.
  ChildProcess child([](ChildProcess& ch) {
    ASSERT_EQ(TQ500_ActiveBoard(2), 0);
    ch.send("active");
    ch.waitFor("go");
    uint8_t byte = 0;
    uint8_t data[8] = {};
    CanPacket packets[2] = {};
    PortConfig config{};
    FirmwareInfo info{};
    // Silent ones first.
    TQ500_SendMsg(2, 1, &packets[0]);
    TQ500_SendWithoutStruct(2, 1, 0, 1, 0, 0, data);
    TQ500_Status(2, 1, &byte);
    TQ500_SJA1000Config(2, 1, 0, 0, 4, 0, 0);
    TQ500_SetSystemMsg(2, 1, 1);
    TQ500_IsTxTimeout(2, 1, &byte);
    TQ500_AdjustDateTime(2);
    TQ500_EnableSJA1000(2, 1);
    TQ500_DisableSJA1000(2, 1);
    TQ500_EnableCyclicTxMsg(2, 1, 0);
    TQ500_DPRAMWriteByte(2, 1, 0, 0);
    TQ500_SendCmd(2, 1, data, 1);
    TQ500_RunUserProgram(2, 1);
    TQ500_Load_CalculatedCRC(data, 8);
    ch.send("silent");
    ch.waitFor("next");
    TQ500_Reset(2, 1);
    TQ500_Init(2, 1);
    TQ500_HardwareReset(2, 1);
    TQ500_Check186Mode(2, &byte);
    TQ500_InputByte(2, 1, 0, &byte);
    TQ500_OutputByte(2, 1, 0, 0);
    TQ500_Config(2, 1, &config);
    TQ500_ClearBufferStatus(2, 1);
    TQ500_ClearSoftBuffer(2, 1);
    TQ500_ClearTxSoftBuffer(2, 1);
    TQ500_ClearRxSoftBuffer(2, 1);
    TQ500_ClearDataOverrun(2, 1);
    TQ500_AutoResetFirmware(2, 1);
    TQ500_RxMsgCount(2, 1);
    TQ500_ReceiveMsg(2, 1, &packets[0]);
    // Both frames arrive because every receive request is answered with a frame; the trace shows
    // this call once, then one ReceiveWithoutStruct line for each frame.
    EXPECT_EQ(TQ500_ReceiveMultiMsg(2, 1, 2, 1000, packets), 2u);
    TQ500_InstallUserISR(2, [] {});
    TQ500_Load_Init(2);
    TQ500_Load_GetFirmwareInfo(2, &info);
    TQ500_Load_DeleteFirmware(2);
    TQ500_Load_Reset(2);
    TQ500_Load_IntoDownloadMode(2);
    TQ500_Load_DownloadInfo(2, info);
    TQ500_Load_DownloadData(2, 1, data, 8);
    TQ500_Load_RunProgram(2);
  });
  // Switch number 2 lets the child activate board 2.
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 2));
  AnswerActivation(card);
  const std::vector<uint8_t> frame = {0, 0x01, 0, 0x20, 1, 0, 0, 0, 0, 0, 0,
                                      0, 0,    0, 0,    0, 0, 0, 0, 0, 0, 0};
  // Every listed control code gets a reply of its minimum output size in zeros, so each call gets
  // an answer; receive gets the frame, firmware info 25 bytes, and two codes an empty reply.
  for (const ControlCodeInfo& info : kControlCodes) {
    std::vector<uint8_t> reply(info.minOutput, 0);
    if (info.code == IOCTL_TQ500_RECEIVE_MSG) reply = frame;
    if (info.code == IOCTL_TQ500_LOAD_GET_FW_INFO) reply.assign(25, 0);
    if (info.code == IOCTL_TQ500_REMOVE_USER_ISR) reply.clear();
    if (info.code == IOCTL_TQ500_GET_DEBUG_TEXT) reply.clear();
    // These two are skipped, so this loop does not replace their answers.
    if (info.code == IOCTL_TQ500_BOARD_IS_ACTIVE || info.code == IOCTL_TQ500_GET_BOARD_INFO)
      continue;
    card.answer(info.code, Bytes(reply));
  }
  child.start();
  ASSERT_EQ(child.receive(), "active");
  // Drops the lines activation wrote, so the next read holds only what the silent calls wrote.
  TakeLines();
  child.send("go");
  ASSERT_EQ(child.receive(), "silent");
  // Empty either way: no file at all, or a file with no line.
  EXPECT_EQ(TakeLines(), Lines{});
  child.send("next");
  EXPECT_EQ(child.wait(), 0);
  // One line for each traced call, in call order; only Reset carries board and port, Config is
  // traced as ConfigWithoutStruct and ReceiveMsg as ReceiveWithoutStruct.
  const Lines expected = {
      "[DLL][VARN-KBX]:TQ500_Reset[2][1]",
      "[DLL][VARN-TQ500]:TQ500_Init",
      "[DLL][VARN-TQ500]:TQ500_HardwareReset",
      "[DLL][VARN-KBX]:TQ500_Check186Mode",
      "[DLL][VARN-KBX]:TQ500_InputByte",
      "[DLL][VARN-KBX]:TQ500_OutputByte",
      "[DLL][VARN-TQ500]:TQ500_ConfigWithoutStruct",
      "[DLL][VARN-TQ500]:TQ500_ClearBufferStatus",
      "[DLL][VARN-TQ500]:TQ500_ClearSoftBuffer",
      "[DLL][VARN-TQ500]:TQ500_ClearTxSoftBuffer",
      "[DLL][VARN-TQ500]:TQ500_ClearRxSoftBuffer",
      "[DLL][VARN-KBX]:TQ500_ClearDataOverrun",
      "[DLL][VARN-TQ500]:TQ500_AutoResetFirmware",
      "[DLL][VARN-KBX]:TQ500_RxMsgCount",
      "[DLL][VARN-TQ500]:TQ500_ReceiveWithoutStruct",
      "[DLL][VARN-TQ500]:TQ500_ReceiveMultiMsg",
      "[DLL][VARN-TQ500]:TQ500_ReceiveWithoutStruct",
      "[DLL][VARN-TQ500]:TQ500_ReceiveWithoutStruct",
      "[DLL][VARN-KBX]:TQ500_InstallUserISR",
      "[DLL][VARN-KBX]:TQ500_Load_Init",
      "[DLL][VARN-KBX]:TQ500_Load_GetFirmwareInfo",
      "[DLL][VARN-KBX]:TQ500_Load_DeleteFirmware",
      "[DLL][VARN-KBX]:TQ500_Load_Reset",
      "[DLL][VARN-KBX]:TQ500_Load_IntoDownloadMode",
      "[DLL][VARN-TQ500]:TQ500_Load_DownloadInfo",
      "[DLL][VARN-KBX]:TQ500_Load_DownloadData",
      "[DLL][VARN-KBX]:TQ500_Load_RunProgram",
  };
  EXPECT_EQ(TakeLines(), expected);
}

}  // namespace
}  // namespace tq500test
