// The board event thread: user callbacks on the board and timer events, debug texts to the
// monitor's window on the debug event. The callback is entered in the table directly here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "card-library/library_state.h"
#include "card-library/tests/card_script.h"
#include "card-library/tests/child_process.h"
#include "card-library/tests/fake_device_server.h"
#include "card-library/tests/monitor_window.h"
#include "card-library/tests/test_support.h"
#include "platform/tests/support/eventually.h"
#include "platform/named_event.h"
#include "platform/window_channel.h"
#include "tq500.h"
#include "tq500_ioctl.h"

namespace tq500test {
namespace {

using namespace tq500;
using testsupport::eventually;

class EventThreadTest : public RuntimeDirTest {};

// The child's channel, for callbacks (which take no argument).
ChildProcess* channel = nullptr;
std::atomic<int> calls{0};

void CountingCallback() {
  calls++;
  channel->send("call");
}

void SelfRemovingCallback() {
  calls++;
  tq500lib::state().userIsrTable[0].store(nullptr);
  channel->send("call");
}

std::atomic<int> closeResult{-1};

std::vector<uint8_t> WithNul(const std::string& text) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}
void ClosingCallback() {
  calls++;
  closeResult = TQ500_CloseBoard(0);
}

void Signal(const std::string& name) {
  std::unique_ptr<platform::NamedEvent> event = platform::NamedEvent::openExisting(name);
  ASSERT_TRUE(event) << name;
  event->set();
}

struct CallbackCase {
  const char* name;
  const char* event;
  FakeReply countReply;
  UserIsrProc callback;
  int expectedCalls;
};

TEST_F(EventThreadTest, CallbackRunsOncePerQueuedCode) {
  const std::vector<CallbackCase> cases = {
      {"three codes", "Global\\TQ500Event00", Bytes({3}), CountingCallback, 3},
      {"timer event", "Global\\TQ500Timer00", Bytes({3}), CountingCallback, 3},
      {"256 codes read as 0", "Global\\TQ500Event00", Bytes({0}), CountingCallback, 0},
      {"count request fails", "Global\\TQ500Event00", Refused(), CountingCallback, 0},
      {"callback removed meanwhile", "Global\\TQ500Event00", Bytes({3}), SelfRemovingCallback, 1},
  };
  for (const CallbackCase& c : cases) {
    SCOPED_TRACE(c.name);
    UserIsrProc callback = c.callback;
    ChildProcess child([callback](ChildProcess& ch) {
      channel = &ch;
      ASSERT_EQ(TQ500_ActiveBoard(0), 0);
      tq500lib::state().userIsrTable[0].store(callback);
      ch.send("ready");
      ch.waitFor("close");
      EXPECT_EQ(TQ500_CloseBoard(0), 0);
      EXPECT_EQ(tq500lib::state().userIsrTable[0].load(), nullptr);
      ch.send("calls=" + std::to_string(calls.load()));
    });
    FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 0));
    AnswerActivation(card);
    card.answer(IOCTL_TQ500_GET_USER_INT_COUNT, c.countReply);
    child.start();
    ASSERT_EQ(child.receive(), "ready");
    Signal(c.event);
    ASSERT_TRUE(card.waitForCount(IOCTL_TQ500_GET_USER_INT_COUNT, 1));
    for (int i = 0; i < c.expectedCalls; ++i) ASSERT_EQ(child.receive(), "call");
    child.send("close");
    EXPECT_EQ(child.receive(), "calls=" + std::to_string(c.expectedCalls));
    EXPECT_EQ(child.wait(), 0);
    const std::vector<ReceivedRequest> counts = card.received(IOCTL_TQ500_GET_USER_INT_COUNT);
    ASSERT_EQ(counts.size(), 1u);
    EXPECT_TRUE(counts[0].input.empty());
    EXPECT_EQ(counts[0].outputCapacity, 1u);
  }
}

// A callback that closes its own board must not wait for the thread it runs on.
TEST_F(EventThreadTest, CallbackClosesItsOwnBoard) {
  ChildProcess child([](ChildProcess& ch) {
    const ProcessResources before = CurrentResources();
    ASSERT_EQ(TQ500_ActiveBoard(0), 0);
    tq500lib::state().userIsrTable[0].store(ClosingCallback);
    ch.send("ready");
    eventually([] { return closeResult.load() >= 0; });
    EXPECT_EQ(closeResult.load(), 0);
    EXPECT_EQ(calls.load(), 1);  // the remaining codes are not run after the close
    EXPECT_EQ(TQ500_BoardIsActive(0), 0);
    // The thread ends by itself once the callback has returned, and takes its handles with it.
    eventually([&] { return CurrentResources().threads == before.threads; });
    EXPECT_EQ(CurrentResources(), before) << Describe(CurrentResources()) << " vs " << Describe(before);
    // And the board can be activated again.
    EXPECT_EQ(TQ500_ActiveBoard(0), 0);
    EXPECT_EQ(TQ500_CloseBoard(0), 0);
  });
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 0));
  AnswerActivation(card);
  card.answer(IOCTL_TQ500_GET_USER_INT_COUNT, Bytes({2}));
  child.start();
  ASSERT_EQ(child.receive(), "ready");
  Signal("Global\\TQ500Event00");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(card.waitForNoHandles());
}

// A stop requested while the callback runs ends the thread only after the step: the remaining
// codes of that signal are still served.
void CallbackThatOutlastsTheStop() {
  if (++calls == 1) channel->waitFor("stopping");  // the close has asked the thread to stop by now
}

TEST_F(EventThreadTest, StopWaitsForTheRemainingRepetitions) {
  ChildProcess child([](ChildProcess& ch) {
    channel = &ch;  // read by the callback only from here on
    ASSERT_EQ(TQ500_ActiveBoard(0), 0);
    tq500lib::state().userIsrTable[0].store(CallbackThatOutlastsTheStop);
    Signal("Global\\TQ500Event00");
    eventually([] { return calls.load() != 0; });
    ch.send("closing");
    EXPECT_EQ(TQ500_CloseBoard(0), 0);
    ch.send("calls=" + std::to_string(calls.load()));
  });
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 0));
  AnswerActivation(card);
  card.answer(IOCTL_TQ500_GET_USER_INT_COUNT, Bytes({3}));
  child.start();
  ASSERT_EQ(child.receive(), "closing");
  // The interrupt handling is off: the close goes on to stop the thread right away.
  ASSERT_TRUE(card.waitForCount(IOCTL_TQ500_REMOVE_IRQ, 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  child.send("stopping");
  EXPECT_EQ(child.receive(), "calls=3");
  EXPECT_EQ(child.wait(), 0);
}

// A callback that closes its own board leaves its thread running; the process may end before the
// thread does. The library's record must outlive the thread's remaining steps even then.
std::atomic<bool> exitReached{false};
std::atomic<bool> waitingForExit{false};

void ClosingCallbackThatOutlastsMain() {
  if (++calls > 1) return;
  closeResult = TQ500_CloseBoard(0);
  waitingForExit = true;
  eventually([] { return exitReached.load(); });
}

// Runs at exit after the library's own unload routine: lets the callback return and waits until
// its thread has taken its remaining steps.
__attribute__((destructor(101))) void ReleaseCallbackAfterUnload() {
  if (!waitingForExit.load()) return;
  exitReached = true;
  eventually([] { return CurrentResources().threads == 0; });
}

TEST_F(EventThreadTest, ProcessEndsWhileADetachedThreadRuns) {
  ChildProcess child([](ChildProcess&) {
    ASSERT_EQ(TQ500_ActiveBoard(0), 0);
    tq500lib::state().userIsrTable[0].store(ClosingCallbackThatOutlastsMain);
    Signal("Global\\TQ500Event00");
    eventually([] { return waitingForExit.load(); });
    EXPECT_EQ(closeResult.load(), 0);
    // The process ends now, with the callback still inside its thread.
  });
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 0));
  AnswerActivation(card);
  card.answer(IOCTL_TQ500_GET_USER_INT_COUNT, Bytes({3}));
  child.start();
  EXPECT_EQ(child.wait(), 0);
}

// The debug monitor closes its board on the thread that serves its window: a debug text on its
// way to that window must not keep the close waiting.
TEST_F(EventThreadTest, CloseOnTheThreadThatServesTheWindow) {
  ChildProcess child([](ChildProcess& ch) {
    alarm(20);  // watchdog: a close that waits for the window never returns
    platform::WindowReceiver window("TQ500_DEBUG_MONITOR", nullptr);  // this thread serves it, later
    ASSERT_EQ(TQ500_ActiveBoard(3), 0);
    ch.send("ready");
    ch.waitFor("close");
    EXPECT_EQ(TQ500_CloseBoard(3), 0);
    EXPECT_EQ(CurrentResources().threads, 0);
    alarm(0);
  });
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 3));
  AnswerActivation(card);
  card.answer(IOCTL_TQ500_GET_DEBUG_TEXT, Bytes(WithNul("pending")));
  child.start();
  ASSERT_EQ(child.receive(), "ready");
  Signal("Global\\TQ500Debug03");
  ASSERT_TRUE(card.waitForCount(IOCTL_TQ500_GET_DEBUG_TEXT, 1));
  child.send("close");
  EXPECT_EQ(child.wait(30000), 0);
}

// Debug texts as the driver hands them out, oldest first; an empty queue gives no bytes.
class DebugTexts {
 public:
  void push(const std::string& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    texts_.push_back(text);
  }
  FakeReply next() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (texts_.empty()) return Bytes({});
    std::string text = texts_.front();
    texts_.pop_front();
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return Bytes(bytes);
  }

 private:
  std::mutex mutex_;
  std::deque<std::string> texts_;
};

void ActivateAndWait(ChildProcess& ch) {
  ASSERT_EQ(TQ500_ActiveBoard(3), 0);
  ch.send("ready");
  ch.waitFor("close");
  EXPECT_EQ(TQ500_CloseBoard(3), 0);
}

TEST_F(EventThreadTest, DebugTextsReachTheMonitorWindow) {
  ChildProcess child(ActivateAndWait);
  DebugTexts texts;  // outlives the server, whose thread hands the texts out
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 3));
  AnswerActivation(card);
  const std::string longest(100, 'x');
  texts.push("Firmware V2.09 started");
  texts.push(longest);
  card.answer(IOCTL_TQ500_GET_DEBUG_TEXT, [&texts](const ReceivedRequest&) { return texts.next(); });
  MonitorWindow window;
  child.start();
  ASSERT_EQ(child.receive(), "ready");

  // One signal takes every queued text, oldest first, and stops at the empty queue.
  Signal("Global\\TQ500Debug03");
  ASSERT_TRUE(window.waitForMessages(2));
  ASSERT_TRUE(card.waitForCount(IOCTL_TQ500_GET_DEBUG_TEXT, 3));
  // A signal that finds nothing queued sends one message of 0 bytes.
  Signal("Global\\TQ500Debug03");
  ASSERT_TRUE(window.waitForMessages(3));
  child.send("close");
  EXPECT_EQ(child.wait(), 0);
  const std::vector<CopyDataMessage> got = window.messages();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].dataCode, 0u);
  EXPECT_EQ(got[0].bytes, WithNul("Firmware V2.09 started"));
  EXPECT_EQ(got[1].bytes, WithNul(longest));  // 101 bytes
  EXPECT_EQ(got[2].dataCode, 0u);
  EXPECT_TRUE(got[2].bytes.empty());
  EXPECT_EQ(card.count(IOCTL_TQ500_GET_DEBUG_TEXT), 4u);
  for (const ReceivedRequest& r : card.received(IOCTL_TQ500_GET_DEBUG_TEXT)) {
    EXPECT_TRUE(r.input.empty());
    EXPECT_EQ(r.outputCapacity, 102u);
  }
}

// Without the monitor's window a debug signal fetches nothing: the texts stay in the driver, and
// the first signal after the window appears delivers them all, oldest first.
TEST_F(EventThreadTest, DebugTextsStayQueuedWithoutAWindow) {
  ChildProcess child(ActivateAndWait);
  DebugTexts texts;  // outlives the server, whose thread hands the texts out
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 3));
  AnswerActivation(card);
  texts.push("first");
  texts.push("second");
  card.answer(IOCTL_TQ500_GET_DEBUG_TEXT, [&texts](const ReceivedRequest&) { return texts.next(); });
  child.start();
  ASSERT_EQ(child.receive(), "ready");

  std::unique_ptr<platform::NamedEvent> debug = platform::NamedEvent::openExisting("Global\\TQ500Debug03");
  ASSERT_TRUE(debug);
  for (int signals = 0; signals < 2; ++signals) {
    debug->set();
    // Wait until the event thread has taken the signal (taking it back here means it has not).
    for (int i = 0; i < 5000; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!debug->wait(0)) break;
      debug->set();
    }
  }
  // The thread serves one signal per pass: once the board event's request arrives, the debug
  // signals before it have been dealt with.
  Signal("Global\\TQ500Event03");
  ASSERT_TRUE(card.waitForCount(IOCTL_TQ500_GET_USER_INT_COUNT, 1));
  EXPECT_EQ(card.count(IOCTL_TQ500_GET_DEBUG_TEXT), 0u);

  MonitorWindow window;
  debug->set();
  ASSERT_TRUE(window.waitForMessages(2));
  child.send("close");
  EXPECT_EQ(child.wait(), 0);
  const std::vector<CopyDataMessage> got = window.messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].bytes, WithNul("first"));
  EXPECT_EQ(got[1].bytes, WithNul("second"));
}

// Callbacks that use the library while another thread closes the board.
std::atomic<bool> sawActive{false};
void QueryingCallback() {
  uint8_t ports = 0;
  TQ500_GetCardPortNum(0, &ports);
  if (TQ500_BoardIsActive(0) == 1) sawActive = true;
}

TEST_F(EventThreadTest, CloseWhileCallbacksRun) {
  ChildProcess child([](ChildProcess& ch) {
    for (int round = 0; round < 5; ++round) {
      ASSERT_EQ(TQ500_ActiveBoard(0), 0);
      tq500lib::state().userIsrTable[0].store(QueryingCallback);
      ch.send("ready");
      ch.waitFor("close");
      EXPECT_EQ(TQ500_CloseBoard(0), 0);
    }
    EXPECT_TRUE(sawActive.load());
  });
  FakeDeviceServer card(0, MakeBoardInfo(TQ500_KIND_TQ500, 0));
  AnswerActivation(card);
  card.answer(IOCTL_TQ500_GET_USER_INT_COUNT, Bytes({255}));
  child.start();
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(child.receive(), "ready");
    size_t before = card.count(IOCTL_TQ500_GET_USER_INT_COUNT);
    Signal("Global\\TQ500Event00");
    ASSERT_TRUE(card.waitForCount(IOCTL_TQ500_GET_USER_INT_COUNT, before + 1));
    Signal("Global\\TQ500Event00");
    child.send("close");
  }
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(card.waitForNoHandles());
}

}  // namespace
}  // namespace tq500test
