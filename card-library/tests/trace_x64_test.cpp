// The trace lines of the 64-bit build.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "card-library/tests/card_script.h"
#include "card-library/tests/child_process.h"
#include "card-library/tests/fake_device_server.h"
#include "card-library/tests/test_support.h"
#include "tq500.h"

namespace tq500test {
namespace {

// Points the library's trace output at a file in the runtime directory. This has to happen after
// the base SetUp, which clears TQ500_DEBUG_OUTPUT.
class TraceTest : public RuntimeDirTest {
 protected:
  void SetUp() override {
    RuntimeDirTest::SetUp();
    tracePath_ = (runtimeDir() / "trace.log").string();
    setenv("TQ500_DEBUG_OUTPUT", tracePath_.c_str(), 1);
  }
  // The lines written so far, each as written (with "\r" where the text carries one), then forgotten.
  std::vector<std::string> TakeLines() {
    // Reads the trace file and then deletes it, so the next call sees only lines written after
    // this one.
    std::vector<std::string> lines;
    std::ifstream in(tracePath_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    in.close();
    std::remove(tracePath_.c_str());
    return lines;
  }
  std::string tracePath_;
};

using Lines = std::vector<std::string>;

TEST_F(TraceTest, DiscoveryWithoutACard) {
  // With no fake device present, discovery writes just two lines and finds no board.
  ChildProcess child([](ChildProcess&) { EXPECT_EQ(TQ500_TotalBoard(), 0); });
  child.start();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(TakeLines(), (Lines{"[DLL][VARN-TQ500]:DriverInit", "[DLL][VARN-TQ500]:TotalBoard[0]"}));
}

TEST_F(TraceTest, DiscoveryActivationAndClosing) {
  // The child waits at each step for the parent's word, so the parent can take the lines of
  // discovery, activation and closing one phase at a time.
  ChildProcess child([](ChildProcess& ch) {
    EXPECT_EQ(TQ500_TotalBoard(), 1);
    ch.send("discovered");
    ch.waitFor("activate");
    EXPECT_EQ(TQ500_ActiveBoard(10), 0);
    ch.send("active");
    ch.waitFor("close");
    EXPECT_EQ(TQ500_CloseBoard(10), 0);
    EXPECT_EQ(TQ500_BoardIsActive(10), 0);
  });
  // A device with an unknown subsystem ID and device ID 0xABCD. TotalBoard returns 1, yet the
  // trace line counts both devices as [2].
  BoardInfoReply unknown = MakeBoardInfo(0xC1F0, 4, 2);
  unknown.deviceId = 0xABCD;
  FakeDeviceServer odd(0, unknown);
  FakeDeviceServer card(1, MakeBoardInfo(TQ500_KIND_TQ500, 10));
  AnswerActivation(card);
  child.start();
  ASSERT_EQ(child.receive(), "discovered");
  // Hex values appear in upper case without leading zeros, and each of these lines ends in "\r".
  const Lines unknownBoard = {"PortNum 2\r",     "DeviceID ABCD\r",    "VendorID 10B5\r",
                              "SubDeviceID C1F0\r", "SubVendorID 1A2B\r", "SubAuxID 0\r"};
  const Lines board = {"PortNum 1\r",     "DeviceID 9050\r",    "VendorID 10B5\r",
                       "SubDeviceID C101\r", "SubVendorID 1A2B\r", "SubAuxID 0\r"};
  Lines expected = {"[DLL][VARN-TQ500]:DriverInit", "[DLL][VARN-TQ500]:TotalBoard[2]"};
  expected.insert(expected.end(), unknownBoard.begin(), unknownBoard.end());  // once: not entered
  expected.insert(expected.end(), board.begin(), board.end());
  expected.insert(expected.end(), board.begin(), board.end());  // again once entered
  EXPECT_EQ(TakeLines(), expected);

  child.send("activate");
  ASSERT_EQ(child.receive(), "active");
  // Activation writes three lines, and the BoardIsActive line carries the VARN-KBX tag rather than
  // VARN-TQ500.
  EXPECT_EQ(TakeLines(), (Lines{"[DLL][VARN-TQ500]:TQ500_ActiveBoard[10]", "[DLL][VARN-KBX]:TQ500_BoardIsActive[10]",
                                "[DLL][VARN-TQ500]:InstallIrq"}));
  child.send("close");
  EXPECT_EQ(child.wait(), 0);
  // The last line comes from the child's BoardIsActive call made after the close.
  EXPECT_EQ(TakeLines(), (Lines{"[DLL][VARN-TQ500]:TQ500_CloseBoard", "[DLL][VARN-TQ500]:RemoveIrq",
                                "[DLL][VARN-KBX]:TQ500_BoardIsActive[10]"}));
}

}  // namespace
}  // namespace tq500test
