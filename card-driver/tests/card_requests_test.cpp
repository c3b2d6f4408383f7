// The driver's card access, answer filing and handle teardown seen through requests to tq500drv
// over simulated cards of both kinds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "card-driver/tests/host_process.h"
#include "tq500_ioctl.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/runtime_dir.h"
#include "simulation/card_control.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Call {
  bool ok;
  NTSTATUS status;
  Bytes out;
};

Call call(platform::DeviceHandle& h, uint32_t code, const Bytes& in, uint32_t capacity) {
  Bytes out(capacity + 1, 0);
  uint32_t n = 0;
  NTSTATUS status = 0;
  bool ok = h.control(code, in.data(), static_cast<uint32_t>(in.size()), out.data(), capacity, &n, &status);
  out.resize(n);
  return {ok, status, out};
}

using testsupport::eventually;

// One card of the kind named by the parameter, switch 6.
struct CardRequests : testing::TestWithParam<const char*> {
  CardRequests() : drv(dir.path().string(), {"--card", std::string(GetParam()) + ":6"}) {
    EXPECT_TRUE(drv.waitForDevices(1)) << drv.output();
    path = platform::listDeviceInterfaces(testsupport::cardInterfaceGuid()).at(0).path;
    handle = platform::DeviceHandle::open(path);
    EXPECT_TRUE(handle);
  }
  testsupport::RuntimeDir dir;
  host::Process drv;
  std::string path;
  std::unique_ptr<platform::DeviceHandle> handle;
};

TEST_P(CardRequests, WordAt07FFSpansTheWindowBoundary) {
  Call w = call(*handle, tq500::IOCTL_TQ500_DPRAM_WRITE_WORD, {1, 0, 0xFF, 0x07, 0x34, 0x12}, 1);
  ASSERT_TRUE(w.ok);
  Call r = call(*handle, tq500::IOCTL_TQ500_DPRAM_READ_WORD, {1, 0, 0xFF, 0x07}, 2);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.out, (Bytes{0x34, 0x12}));
  Call b = call(*handle, tq500::IOCTL_TQ500_DPRAM_READ_BLOCK, {1, 0xFE, 0x07, 4, 0}, 4);
  ASSERT_TRUE(b.ok);
  ASSERT_EQ(b.out.size(), 4u);
  EXPECT_EQ(b.out[1], 0x34);
  EXPECT_EQ(b.out[2], 0x12);  // RAM 0x0800: the next window on the strided kind
  Call d = call(*handle, tq500::IOCTL_TQ500_DPRAM_READ_DWORD, {1, 0, 0, 0, 0xFE, 0x07, 0, 0}, 4);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.out[1], 0x34);
  EXPECT_EQ(d.out[2], 0x12);
}

TEST_P(CardRequests, AccessesBeyondTheWindowsAreRefused) {
  for (const Bytes& in : {Bytes{1, 0, 0xFF, 0x1F}, Bytes{9, 0, 0, 0}, Bytes{1, 0, 0x00, 0x20}}) {
    Call r = call(*handle, tq500::IOCTL_TQ500_DPRAM_READ_WORD, in, 2);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.status, STATUS_INVALID_PARAMETER);
    EXPECT_TRUE(r.out.empty());
  }
}

TEST_P(CardRequests, UnclaimedAnswersReachTheUserQueueAndFiledOnesDoNot) {
  sim::CardControl card("card6");
  ASSERT_EQ(call(*handle, tq500::IOCTL_TQ500_ACTIVATE_BOARD, {6}, 1).out, Bytes{0});
  ASSERT_EQ(call(*handle, tq500::IOCTL_TQ500_INSTALL_IRQ, {6}, 1).out, Bytes{0});
  ASSERT_TRUE(call(*handle, tq500::IOCTL_TQ500_INSTALL_USER_ISR, {6}, 1).ok);
  auto count = [&] { return call(*handle, tq500::IOCTL_TQ500_GET_USER_INT_COUNT, {}, 1).out.at(0); };
  for (uint8_t code : {0x00, 0x42, 0xD0, 0xDE, 0xDF, 0xEC, 0xED, 0xF2, 0xFF}) {
    SCOPED_TRACE(int{code});
    card.emitAnswer(code);
    ASSERT_TRUE(eventually([&] { return count() == 1; }));
    EXPECT_EQ(call(*handle, tq500::IOCTL_TQ500_READ_USER_INT_TYPE, {6}, 1).out, Bytes{code});
  }
  for (uint8_t code : {0xD1, 0xD6, 0xD7, 0xE0, 0xE9, 0xF0, 0xF4, 0xFE}) card.emitAnswer(code);
  card.emitAnswer(0x55);  // a marker behind them: once it is queued, the others have been filed
  ASSERT_TRUE(eventually([&] { return count() >= 1; }));
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(call(*handle, tq500::IOCTL_TQ500_READ_USER_INT_TYPE, {6}, 1).out, Bytes{0x55});
}

TEST_P(CardRequests, DebugTextsOf100BytesArriveAnd101AreDropped) {
  sim::CardControl card("card6");
  ASSERT_EQ(call(*handle, tq500::IOCTL_TQ500_ACTIVATE_BOARD, {6}, 1).out, Bytes{0});
  ASSERT_EQ(call(*handle, tq500::IOCTL_TQ500_INSTALL_IRQ, {6}, 1).out, Bytes{0});
  std::string text100(100, 'x'), text101(101, 'y');
  text100[0] = 'A';
  card.emitDebugText(text101);
  card.emitDebugText(text100);
  // The firmware may have texts of its own queued; ours come behind them.
  std::vector<Bytes> texts;
  ASSERT_TRUE(eventually([&] {
    Call t = call(*handle, tq500::IOCTL_TQ500_GET_DEBUG_TEXT, {}, 102);
    if (t.ok && !t.out.empty()) texts.push_back(t.out);
    return !texts.empty() && texts.back().size() == 101 && texts.back()[0] == 'A';
  }));
  EXPECT_EQ(std::string(texts.back().begin(), texts.back().end() - 1), text100);
  EXPECT_EQ(texts.back().back(), 0);
  for (const Bytes& t : texts) EXPECT_EQ(std::find(t.begin(), t.end(), 'y'), t.end());  // the 101-byte text never came
  Call none = call(*handle, tq500::IOCTL_TQ500_GET_DEBUG_TEXT, {}, 102);
  EXPECT_TRUE(none.ok);
  EXPECT_TRUE(none.out.empty());
}

TEST_P(CardRequests, AnotherHandlesQueryDoesNotKeepADeadHoldersBoard) {
  sim::CardControl card("card6");
  // The holder: a child process that activates the board and is then killed.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = testsupport::forkTestPiece();
  if (child == 0) {
    auto h = platform::DeviceHandle::open(path);
    uint8_t board = 6, result = 0xFF;
    uint32_t n = 0;
    if (h) h->control(tq500::IOCTL_TQ500_ACTIVATE_BOARD, &board, 1, &result, 1, &n);
    (void)!write(ready[1], &result, 1);
    pause();
    _exit(0);
  }
  close(ready[1]);  // a child that ends early ends the read below
  uint8_t activated = 0xFF;
  ASSERT_EQ(read(ready[0], &activated, 1), 1);
  ASSERT_EQ(activated, 0);
  card.clear();
  // Discovery in another process while the holder lives: open, query, close.
  {
    auto discovery = platform::DeviceHandle::open(path);
    ASSERT_TRUE(discovery);
    EXPECT_TRUE(call(*discovery, tq500::IOCTL_TQ500_GET_BOARD_INFO, {}, 16).ok);
  }
  handle.reset();
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(ready[0]);
  // The holder's handle was the last: the board is torn down and the firmware reset.
  ASSERT_TRUE(eventually([&] {
    auto log = card.commandLog();
    return std::find(log.begin(), log.end(), 0xF5) != log.end();
  }));
  auto probe = platform::DeviceHandle::open(path);
  ASSERT_TRUE(probe);
  EXPECT_EQ(call(*probe, tq500::IOCTL_TQ500_BOARD_IS_ACTIVE, {}, 1).out, Bytes{0});
}

INSTANTIATE_TEST_SUITE_P(BothKinds, CardRequests, testing::Values("9030", "strided"),
                         [](const auto& info) { return std::string(info.param) == "9030" ? "direct" : "strided"; });

}  // namespace
