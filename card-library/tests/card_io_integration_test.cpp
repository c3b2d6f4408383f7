// Frames, cyclic messages, raw memory, user commands and the firmware download through the driver
// host tq500drv and its simulated cards, with the canbus tool on the other end of the bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "card-library/tests/canbus_tool.h"
#include "card-library/tests/child_process.h"
#include "card-library/tests/driver_host_test.h"
#include "card-library/tests/fake_device_server.h"
#include "card-library/tests/monitor_window.h"
#include "card-library/tests/test_support.h"
#include "platform/device_interface.h"
#include "platform/named_event.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/spawned_process.h"
#include "firmware_info.h"
#include "tq500.h"

namespace tq500test {
namespace {

using Clock = std::chrono::steady_clock;

using CardIoIntegrationTest = DriverHostTest;

// Board 0 activated, its port started and configured for 125K with an open filter.
void OpenAt125K() {
  ASSERT_EQ(TQ500_ActiveBoard(0), 0);
  ASSERT_EQ(TQ500_Init(0, 1), 0);
  PortConfig config{0, 0xFFFFFFFF, 4, 0, 0};
  ASSERT_EQ(TQ500_Config(0, 1, &config), 0);
}

TEST_F(CardIoIntegrationTest, SentFramesAppearOnTheBus) {
  ChildProcess child([](ChildProcess&) {
    OpenAt125K();
    const uint8_t data[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    EXPECT_EQ(TQ500_SendWithoutStruct(0, 1, 0, 0x123, 0, 4, data), 0);
    CanPacket p{};
    p.mode = 1;
    p.id = 0x1ABCDEF0;
    p.dlc = 8;
    std::memcpy(p.data, data, 8);
    EXPECT_EQ(TQ500_SendMsg(0, 1, &p), 0);
    EXPECT_EQ(TQ500_SendWithoutStruct(0, 1, 0, 0x7F0, 1, 2, data), 0);
  });
  StartDriver();
  CanbusDump dump;
  ASSERT_TRUE(dump.waitAttached());
  child.start();
  std::vector<std::string> seen;
  while (seen.size() < 3)
    if (auto f = dump.frame(10000)) seen.push_back(f->first);
    else break;
  EXPECT_EQ(seen, (std::vector<std::string>{"123#11223344", "1ABCDEF0#1122334455667788", "7F0#R2"}));
  EXPECT_EQ(child.wait(), 0);
}

TEST_F(CardIoIntegrationTest, FramesFromTheBusArriveWithTimeStamps) {
  ChildProcess child([](ChildProcess& ch) {
    OpenAt125K();
    ch.send("configured");
    CanPacket p[2] = {};
    ASSERT_EQ(TQ500_ReceiveMultiMsg(0, 1, 1, 10000, &p[0]), 1u);
    ASSERT_EQ(TQ500_ReceiveMultiMsg(0, 1, 1, 10000, &p[1]), 1u);
    EXPECT_EQ(p[0].mode, 0);
    EXPECT_EQ(p[0].id, 0x321u);
    EXPECT_EQ(p[0].dlc, 4);
    EXPECT_EQ(std::vector<uint8_t>(p[0].data, p[0].data + 8),
              (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0, 0, 0, 0}));
    EXPECT_EQ(p[1].mode, 1);
    EXPECT_EQ(p[1].id, 0x12345678u);
    EXPECT_EQ(p[1].rtr, 1);
    EXPECT_GT(p[0].timeStamp, 0u);
    // 0.1 ms units: the second came at least 200 ms after the first.
    EXPECT_GE(p[1].timeStamp - p[0].timeStamp, 1900u);
    EXPECT_EQ(TQ500_RxMsgCount(0, 1), 0);
  });
  StartDriver();
  child.start();
  ASSERT_EQ(child.receive(), "configured");
  ASSERT_TRUE(CanbusSend("321#DEADBEEF"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(CanbusSend("12345678#R"));
  EXPECT_EQ(child.wait(), 0);
}

// Period 1000 x 0.1 ms: ten frames a second; with a repeat count of 10 it stops after the tenth.
TEST_F(CardIoIntegrationTest, CyclicEntryEvery100ms) {
  ChildProcess child([](ChildProcess& ch) {
    OpenAt125K();
    const uint8_t data[2] = {0xC0, 0xDE};
    uint8_t number = 0xEE;
    ASSERT_EQ(TQ500_AddCyclicTxMsg(0, 1, 0, 0x100, 0, 2, data, 1000, 10, &number), 0);
    EXPECT_NE(number, 0xFF);
    uint32_t rest = 0;
    EXPECT_EQ(TQ500_CheckCyclicTxRestMsg(0, 1, number, &rest), 0);
    EXPECT_EQ(rest, 10u);
    EXPECT_EQ(TQ500_EnableCyclicTxMsg(0, 1, number), 0);
    ch.waitFor("ten seen");
    EXPECT_EQ(TQ500_CheckCyclicTxRestMsg(0, 1, number, &rest), 0);
    EXPECT_EQ(rest, 0u);
    EXPECT_EQ(TQ500_DeleteCyclicTxMsg(0, 1, number), 0);
  });
  StartDriver();
  CanbusDump dump;
  ASSERT_TRUE(dump.waitAttached());
  child.start();
  std::vector<double> times;
  while (times.size() < 10) {
    auto f = dump.frame(10000);
    if (!f) break;
    EXPECT_EQ(f->first, "100#C0DE");
    times.push_back(f->second);
  }
  ASSERT_EQ(times.size(), 10u);
  EXPECT_GE(times.back() - times.front(), 0.85);  // nine periods of 100 ms
  EXPECT_FALSE(dump.frame(500).has_value());       // and no eleventh
  child.send("ten seen");
  EXPECT_EQ(child.wait(), 0);
}

// Sends a user command to board 0 and waits for its reply, so that its debug text, which the card
// sends just before the reply, is in the driver.
void EchoAndWaitForTheReply(const std::string& text) {
  const std::string command = "echo " + text;
  ASSERT_EQ(TQ500_SendCmd(0, 1, reinterpret_cast<const uint8_t*>(command.data()), uint16_t(command.size())), 0);
  uint8_t reply[512] = {};
  uint16_t length = 0;
  uint16_t result = 26;
  testsupport::eventually([&] { return (result = TQ500_ReceiveCmd(0, 1, reply, &length)) != 26; });
  ASSERT_EQ(result, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), length).substr(0, text.size()), text);
  EXPECT_EQ(TQ500_ReceiveCmd(0, 1, reply, &length), 26);  // fetched once
}

// The texts the window got, without their NULs; messages of 0 bytes left out.
std::vector<std::string> TextsShown(const MonitorWindow& window) {
  std::vector<std::string> texts;
  for (const CopyDataMessage& m : window.messages())
    if (!m.bytes.empty()) texts.emplace_back(m.bytes.begin(), m.bytes.end() - 1);
  return texts;
}

// The card's start text comes before the first activation, with nobody to signal, and the
// command's text may come before the event thread has taken that signal: each text still reaches
// the window with no further signal.
TEST_F(CardIoIntegrationTest, UserCommandReplyAndItsDebugText) {
  ChildProcess child([](ChildProcess& ch) {
    ASSERT_EQ(TQ500_ActiveBoard(0), 0);
    EchoAndWaitForTheReply("hello card");
    ch.send("replied");
    ch.waitFor("text seen");
  });
  MonitorWindow window;
  StartDriver();
  child.start();
  ASSERT_EQ(child.receive(), "replied");
  auto found = [&] {
    const std::vector<std::string> texts = TextsShown(window);
    return std::find(texts.begin(), texts.end(), "hello card\r\n") != texts.end();
  };
  EXPECT_TRUE(testsupport::eventually(found)) << "the reply's debug text did not reach the monitor window";
  child.send("text seen");
  EXPECT_EQ(child.wait(), 0);
}

// Texts the driver kept because no monitor ran, or because nobody held the card (the start text
// after the reset at the last close), never hold a later text back: after a close and a reopen,
// the text the monitor shows last for a command is that command's reply.
TEST_F(CardIoIntegrationTest, TheTextShownLastIsTheLastCommandsReply) {
  static const char* const kAfterReopen[] = {"one", "two"};
  ChildProcess child([](ChildProcess& ch) {
    ASSERT_EQ(TQ500_ActiveBoard(0), 0);
    EchoAndWaitForTheReply("no monitor yet");
    EXPECT_EQ(TQ500_CloseBoard(0), 0);
    ch.send("closed");
    ch.waitFor("monitor up");
    ASSERT_EQ(TQ500_ActiveBoard(0), 0);
    // The driver host restarts the card's firmware when it has closed the last handle, which may
    // be as late as this reopening; a command sent before the firmware runs again is lost, as on
    // the card, so the first one waits until the firmware answers.
    ASSERT_TRUE(testsupport::eventually([] {
      uint8_t firmware = 0;
      return TQ500_Check186Mode(0, &firmware) == 0 && firmware == 1;
    }));
    for (const char* text : kAfterReopen) {
      EchoAndWaitForTheReply(text);
      ch.send(text);
      ch.waitFor("shown");
    }
  });
  StartDriver();
  child.start();
  ASSERT_EQ(child.receive(), "closed");
  MonitorWindow window;
  child.send("monitor up");
  for (const char* text : kAfterReopen) {
    ASSERT_EQ(child.receive(), text);
    const std::string shown = std::string(text) + "\r\n";
    EXPECT_TRUE(testsupport::eventually([&] {
      const std::vector<std::string> texts = TextsShown(window);
      return !texts.empty() && texts.back() == shown;
    })) << "shown last: " << (TextsShown(window).empty() ? "nothing" : TextsShown(window).back());
    child.send("shown");
  }
  EXPECT_EQ(child.wait(), 0);
  // Nothing lost on the way, and everything in order.
  const std::vector<std::string> texts = TextsShown(window);
  const auto at = [&texts](const char* text) {
    return std::find(texts.begin(), texts.end(), std::string(text) + "\r\n") - texts.begin();
  };
  EXPECT_LT(at("no monitor yet"), at("one"));
  EXPECT_LT(at("one"), at("two"));
  EXPECT_EQ(at("two"), std::ptrdiff_t(texts.size()) - 1);
}

TEST_F(CardIoIntegrationTest, RawMemoryReadsBackWhatWasWritten) {
  ChildProcess child([](ChildProcess&) {
    ASSERT_EQ(TQ500_ActiveBoard(1), 0);  // the strided bridge
    std::vector<uint8_t> block(1000);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 13 + 1);
    EXPECT_EQ(TQ500_DPRAMWriteMultiByte(1, 1, 6000, block.data(), 1000), 0);
    std::vector<uint8_t> back(1000);
    EXPECT_EQ(TQ500_DPRAMReadMultiByte(1, 1, 6000, back.data(), 1000), 0);
    EXPECT_EQ(back, block);
    EXPECT_EQ(TQ500_DPRAMWriteDword(1, 1, 6995, 0xA1B2C3D4), 0);
    uint32_t dword = 0;
    EXPECT_EQ(TQ500_DPRAMReadDword(1, 1, 6995, &dword), 0);
    EXPECT_EQ(dword, 0xA1B2C3D4u);
    uint16_t word = 0;
    EXPECT_EQ(TQ500_DPRAMReadWord(1, 1, 6997, &word), 0);
    EXPECT_EQ(word, 0xA1B2);
    EXPECT_EQ(TQ500_DPRAMMemset(1, 1, 6999, 0x5A, 1), 0);
    uint8_t byte = 0;
    EXPECT_EQ(TQ500_DPRAMReadByte(1, 1, 6999, &byte), 0);
    EXPECT_EQ(byte, 0x5A);
    // Zero-length blocks are refused by the driver at request level.
    EXPECT_EQ(TQ500_DPRAMWriteMultiByte(1, 1, 0, block.data(), 0), 2);
    EXPECT_EQ(TQ500_DPRAMMemset(1, 1, 0, 0, 0), 2);
    EXPECT_EQ(TQ500_DPRAMReadMultiByte(1, 1, 0, back.data(), 0), 2);
  });
  StartDriver();
  child.start();
  EXPECT_EQ(child.wait(), 0);
}

FirmwareInfo Describe(const std::vector<uint8_t>& image, uint16_t crc) {
  return tq500::makeFirmwareInfo("NEWFW.BIN", {2026, 12, 14, 9, 30, 0}, crc, static_cast<uint32_t>(image.size()));
}

// Data blocks of at most 8186 bytes numbered from 1; the result of the last one.
uint16_t SendBlocks(uint8_t boardNo, const std::vector<uint8_t>& image) {
  uint16_t result = 0;
  uint16_t number = 1;
  for (size_t at = 0; at < image.size() && result == 0; at += 8186, ++number) {
    const size_t n = std::min<size_t>(8186, image.size() - at);
    result = TQ500_Load_DownloadData(boardNo, number, image.data() + at, static_cast<uint16_t>(n));
  }
  return result;
}

TEST_F(CardIoIntegrationTest, FirmwareDownloadAndDescription) {
  ChildProcess child([](ChildProcess&) {
    ASSERT_EQ(TQ500_ActiveBoard(2), 0);  // the WZL500: its own kind tag
    std::vector<uint8_t> image(20000);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const uint16_t crc = TQ500_Load_CalculatedCRC(image.data(), static_cast<uint32_t>(image.size()));

    ASSERT_EQ(TQ500_Load_Init(2), 0);
    FirmwareInfo info;
    std::memset(&info, 0x77, sizeof info);
    EXPECT_EQ(TQ500_Load_GetFirmwareInfo(2, &info), 0);  // the factory firmware
    EXPECT_EQ(TQ500_Load_IntoDownloadMode(2), 0);
    EXPECT_EQ(TQ500_Load_DeleteFirmware(2), 0);
    std::memset(&info, 0x77, sizeof info);
    EXPECT_NE(TQ500_Load_GetFirmwareInfo(2, &info), 0);  // none delivered: not a success
    EXPECT_EQ(info.year, 0x77);

    // A wrong CRC: the last block is refused.
    EXPECT_EQ(TQ500_Load_DownloadInfo(2, Describe(image, static_cast<uint16_t>(crc ^ 1))), 0);
    EXPECT_EQ(SendBlocks(2, image), 34);

    EXPECT_EQ(TQ500_Load_DownloadInfo(2, Describe(image, crc)), 0);
    EXPECT_EQ(SendBlocks(2, image), 0);
    EXPECT_EQ(TQ500_Load_GetFirmwareInfo(2, &info), 0);
    const FirmwareInfo expected = Describe(image, crc);
    EXPECT_EQ(std::memcmp(&info, &expected, sizeof info), 0);
    EXPECT_EQ(TQ500_Load_RunProgram(2), 0);
    uint8_t mode = 0;
    EXPECT_EQ(TQ500_Check186Mode(2, &mode), 0);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(TQ500_Load_Reset(2), 35);  // the loader is closed again
  });
  StartDriver();
  child.start();
  EXPECT_EQ(child.wait(60000), 0);
}

}  // namespace
}  // namespace tq500test
