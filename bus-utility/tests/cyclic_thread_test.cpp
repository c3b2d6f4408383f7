// The cyclic-send threads against the recording fake library: passes, slot order and the stop
// of a port after a send error, handed to the user-interface thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tests/support/scoped_env.h"
#include "send_fixture.h"
#include "support/fake_library.h"

namespace korvane {
namespace {

const bool kFakesChosen = [] {
  setenv("TQ500_LIBRARY_PATH", test::fakeLibraryDir().c_str(), 1);
  return true;
}();

int countOf(const std::string& log, const std::string& what) {
  int n = 0;
  for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
  return n;
}

// Collects the reports a thread hands over, without a dialog.
class RecordingSink : public CyclicErrorSink {
 public:
  void post(const CyclicStopReport& r) override {
    std::lock_guard lock(mutex_);
    reports_.push_back(r);
  }
  std::vector<CyclicStopReport> reports() {
    std::lock_guard lock(mutex_);
    return reports_;
  }

 private:
  std::mutex mutex_;
  std::vector<CyclicStopReport> reports_;
};

class CyclicThread : public test::SendDialogTest {};

TEST_F(CyclicThread, Timer65536SendsOnEveryPassAndSlotsGoOutInOrder) {
  openBoard("VARN-KBX400", 0);
  test::FakeLibrary lib("VARNKBX.Dll");
  showPort(1);
  add({0, "1", 0, 0, {}, "65536"});
  add({0, "2", 0, 0, {}, "10000"});
  add({0, "3", 0, 0, {}, "65536"});
  for (int row = 0; row < 3; ++row) {
    select(row);
    dlg_->OnSend();
  }
  lib.clear();
  RecordingSink sink;
  {
    test::CyclicThreads threads({1}, sink);
    ASSERT_TRUE(test::pumpUntil([&] { return countOf(lib.log(), "id=1,") >= 10; }));
  }
  const std::string log = lib.log();
  // The 10 s row went out once, on the first pass; the others on every pass, slot 0 first.
  EXPECT_EQ(countOf(log, "id=2,"), 1);
  EXPECT_EQ(log.rfind("CAN_SendMsg(0,2,{mode=0,id=1,", 0), 0u) << log;
  EXPECT_LE(std::abs(countOf(log, "id=1,") - countOf(log, "id=3,")), 1);
  EXPECT_EQ(countOf(log, "CAN_SendMsg(0,2,"), countOf(log, "CAN_SendMsg"));
  EXPECT_TRUE(sink.reports().empty());
}

TEST_F(CyclicThread, AnIdlePortSendsNothingAndStopRequestEndsTheThreads) {
  openBoard("VARN-KBX800U", 0);
  test::FakeLibrary lib("VARNKBX.Dll");
  lib.clear();
  RecordingSink sink;
  { test::CyclicThreads threads({0, 1, 2, 3, 4, 5, 6, 7}, sink); }
  EXPECT_EQ(lib.log(), "");
}

TEST_F(CyclicThread, ASendErrorStopsTheFiveSlotsOfItsPortAndShowsTheMessageOnce) {
  openBoard("VARN-KBX400", 0);
  test::FakeLibrary lib("VARNKBX.Dll");
  for (int i = 0; i < 6; ++i) add({0, QString::number(0x100 + i, 16), 0, 0, {}, "3"});
  for (int i = 0; i < 5; ++i) {
    select(i);
    dlg_->OnSend();
  }
  showPort(1);
  add({0, "200", 0, 0, {}, "2"});
  select(0);
  dlg_->OnSend();
  showPort(0);
  select(5);  // an idle row of the failing port, shown

  testsupport::ScopedEnv result("FAKE_RESULT_CAN_SendMsg", "7");
  testsupport::ScopedEnv onlyPort1("FAKE_SEND_FAIL_PORT", "1");
  lib.clear();
  {
    test::CyclicThreads threads({0, 1}, dlg_->cyclicErrorSink());
    ASSERT_TRUE(test::pumpUntil([&] { return !prompter_.messages.empty(); }));
    // Port 2 goes on sending after port 1 stopped.
    const int before = countOf(lib.log(), "CAN_SendMsg(0,2,");
    ASSERT_TRUE(
        test::pumpUntil([&] { return countOf(lib.log(), "CAN_SendMsg(0,2,") >= before + 3; }));
  }
  QCoreApplication::processEvents();
  EXPECT_EQ(prompter_.transcript(),
            QStringLiteral("Warnning|CAN send message error, error Code = 7\n"));
  EXPECT_EQ(prompter_.messages.at(0).icon, MsgIcon::Warning);
  ProgramState& s = state();
  EXPECT_EQ(s.cyclicCount[0], 0);
  for (int j = 0; j < 5; ++j) EXPECT_EQ(s.cyclicSlots[0][j].active, 0) << j;
  for (int row = 0; row < 5; ++row) {
    EXPECT_EQ(s.rowRunning[0][row], 0) << row;
    EXPECT_EQ(cell(row, 14), QString()) << row;
  }
  EXPECT_EQ(dlg_->sendButton->text(), QStringLiteral("Send"));
  // Only the first failed send went out on port 1: the pass sent nothing after it.
  EXPECT_EQ(countOf(lib.log(), "CAN_SendMsg(0,1,"), 1);
  EXPECT_EQ(s.cyclicCount[1], 1);
  EXPECT_EQ(s.rowRunning[1][0], 1);
  EXPECT_EQ(cell(0, 14, 1), QStringLiteral("Running"));
}

TEST_F(CyclicThread, TheReportNamesTheRowsOfTheStoppedSlots) {
  openBoard("VARN-KBX400", 0);
  test::FakeLibrary lib("VARNKBX.Dll");
  for (int i = 0; i < 4; ++i) add({0, QString::number(i), 0, 0, {}, "1"});
  for (int row : {3, 1}) {
    select(row);
    dlg_->OnSend();
  }
  testsupport::ScopedEnv result("FAKE_RESULT_CAN_SendMsg", "5");
  RecordingSink sink;
  {
    test::CyclicThreads threads({0}, sink);
    ASSERT_TRUE(test::pumpUntil([&] { return !sink.reports().empty(); }));
  }
  const std::vector<CyclicStopReport> reports = sink.reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].port, 0);
  EXPECT_EQ(reports[0].result, 5);
  ASSERT_EQ(reports[0].rowCount, 2);
  EXPECT_EQ(reports[0].rows[0], 3);
  EXPECT_EQ(reports[0].rows[1], 1);
  // The user-interface thread still shows them running until it handles the report.
  EXPECT_EQ(cell(3, 14), QStringLiteral("Running"));
}

// Stops handed over by the eight ports' threads at once, while the dialog is busy with its events:
// each reaches the dialog once, a port's in the order its thread handed them over, and clears
// the running flags of the rows it names. Under ThreadSanitizer the hand-over shows no race.
TEST_F(CyclicThread, StopsFromEveryPortReachTheDialogOnceAndInOrder) {
  constexpr int kStopsPerPort = 60;
  ProgramState& s = state();
  for (auto& port : s.rowRunning)
    for (auto& running : port) running = 1;
  CyclicErrorSink& sink = dlg_->cyclicErrorSink();
  std::vector<std::thread> threads;
  for (int p = 0; p < kMaxPorts; ++p)
    threads.emplace_back([p, &sink] {
      for (int k = 0; k < kStopsPerPort; ++k) {
        CyclicStopReport r;
        r.port = p;
        r.result = static_cast<uint16_t>(p * 1000 + k);
        r.rowCount = 2;
        r.rows = {static_cast<uint8_t>(k % kSendListRows),
                  static_cast<uint8_t>((k + 7) % kSendListRows)};
        sink.post(r);
        if (k % 8 == 0) std::this_thread::yield();
      }
    });
  constexpr size_t kStops = kMaxPorts * kStopsPerPort;
  const bool all = test::pumpUntil([&] { return prompter_.messages.size() >= kStops; });
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(all) << prompter_.messages.size();
  QCoreApplication::processEvents();
  ASSERT_EQ(prompter_.messages.size(), kStops);
  std::map<int, int> next;  // port -> the next stop expected from it
  for (const test::RecordedMessage& m : prompter_.messages) {
    const QString prefix = QStringLiteral("CAN send message error, error Code = ");
    ASSERT_TRUE(m.text.startsWith(prefix)) << m.text.toStdString();
    const int result = m.text.mid(prefix.size()).toInt();
    EXPECT_EQ(result % 1000, next[result / 1000]++) << "port " << result / 1000;
  }
  for (int p = 0; p < kMaxPorts; ++p)
    for (int row = 0; row < kSendListRows; ++row)
      EXPECT_EQ(s.rowRunning[p][row], 0) << p << ' ' << row;
}

}  // namespace
}  // namespace korvane
