// The spin policy of the hand-offs: the estimate of each hand-off, the gate on polling threads,
// and the waits that use them, which must end on a ring whether they poll or sleep.
#include "platform/hand_off.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::SpinEstimate;

constexpr std::chrono::nanoseconds kWindow = 100us;

// Drives an estimate into "does not pay".
void fail(SpinEstimate& e) {
  for (int i = 0; i < 4; ++i) e.record(kWindow * 3, kWindow);
}

TEST(SpinEstimate, PollsTheWholeWindowUntilAWaitSaysOtherwise) {
  SpinEstimate e;
  EXPECT_EQ(e.next(kWindow), kWindow);
  EXPECT_EQ(e.next(50us), 50us);  // never beyond the window asked for
}

TEST(SpinEstimate, TwoLateWaitsInARowStopThePolling) {
  SpinEstimate e;
  e.record(kWindow + 1us, kWindow);
  EXPECT_GT(e.next(kWindow), 0ns);  // one late wait only shrinks it
  e.record(kWindow + 1us, kWindow);
  EXPECT_EQ(e.next(kWindow), 0ns);
}

TEST(SpinEstimate, WithoutPollingOneWaitInSoManyTriesTheWholeWindowAgain) {
  SpinEstimate e;
  fail(e);
  int granted = 0;
  for (uint32_t i = 1; i <= 3 * SpinEstimate::kRetryEvery; ++i) {
    auto spin = e.next(kWindow);
    if (spin > 0ns) {
      EXPECT_EQ(spin, kWindow);
      EXPECT_EQ(i % SpinEstimate::kRetryEvery, 0u);
      ++granted;
    }
  }
  EXPECT_EQ(granted, 3);
}

TEST(SpinEstimate, WaitsInTimeBringThePollingBackAndGrowIt) {
  SpinEstimate e;
  fail(e);
  e.record(2us, kWindow);  // a quick wait, asleep or on a retry
  const auto first = e.next(kWindow);
  EXPECT_GE(first, kWindow / 8);
  EXPECT_LT(first, kWindow);
  for (int i = 0; i < 4; ++i) e.record(2us, kWindow);
  EXPECT_EQ(e.next(kWindow), kWindow);  // doubled up to the window
}

TEST(SpinEstimate, AnswerThatTakesLongerWidensTheBudgetToCoverIt) {
  SpinEstimate e;
  fail(e);
  e.record(40us, kWindow);
  EXPECT_EQ(e.next(kWindow), 80us);
}

TEST(SpinEstimate, ZeroWindowChangesNothing) {
  SpinEstimate e;
  fail(e);
  e.record(1us, 0ns);
  EXPECT_EQ(e.budget(), 0ns);
}

// ---- a device client's wait for its reply ----

constexpr std::chrono::nanoseconds kLeast = 10us, kMost = 50us;

platform::ReplyEstimate replyEstimate() { return platform::ReplyEstimate(kLeast, kMost); }

// The window granted, to within a few nanoseconds of what the replies ask for.
#define EXPECT_WINDOW(e, expected) \
  EXPECT_NEAR(double((e).next().count()), double(std::chrono::nanoseconds(expected).count()), 50.0)

// Waits that each took `took`, as many as it takes for the estimate to settle.
void settle(platform::ReplyEstimate& e, std::chrono::nanoseconds took) {
  for (int i = 0; i < 64; ++i) e.record(took);
}

// Polls about as long as the replies lately took (twice their time): a reply later than that is
// slept for after about that long, not after the whole window. Never beyond the window, never
// below its least while polling pays.
TEST(ReplyEstimate, PollsAboutAsLongAsRecentRepliesTookWithinItsBounds) {
  struct Case {
    std::chrono::nanoseconds took, polls;
  } const cases[] = {
      {8us, 16us},    // twice the replies' time
      {20us, 40us},
      {2us, kLeast},  // a quick server: the least, which costs less than a wake-up
      {0ns, kLeast},
      {40us, kMost},  // never more than the window
      {kMost, kMost},
  };
  for (const auto& c : cases) {
    auto e = replyEstimate();
    settle(e, c.took);
    EXPECT_WINDOW(e, c.polls) << c.took.count() << " ns";
  }
}

// The estimate follows the replies of its connection, from its first wait on: quick ones after
// slow ones shorten the polling again, slow ones after quick ones lengthen it.
TEST(ReplyEstimate, FollowsTheRepliesOfTheConnection) {
  auto e = replyEstimate();
  EXPECT_GT(e.next(), kLeast);  // a new connection polls a good part of the window
  EXPECT_LE(e.next(), kMost);
  settle(e, 8us);
  EXPECT_WINDOW(e, 16us);
  settle(e, 20us);
  EXPECT_WINDOW(e, 40us);
  settle(e, 8us);
  EXPECT_WINDOW(e, 16us);
}

// Replies that take longer than the window as a rule (a server that waits for a processor) are
// slept for at once, after a few such waits; one wait in kRetryEvery polls the window again, and
// quick replies then bring the polling back.
TEST(ReplyEstimate, RepliesLaterThanTheWindowAreSleptForAtOnce) {
  auto e = replyEstimate();
  int late = 0;
  for (; e.next() > 0ns; ++late) e.record(130us);
  EXPECT_LE(late, 6);
  int polled = 0;
  for (uint32_t i = 1; i < 3 * platform::ReplyEstimate::kRetryEvery; ++i) {
    const auto spin = e.next();
    if (spin > 0ns) {
      EXPECT_EQ(spin, kMost);
      EXPECT_EQ((i + 1) % platform::ReplyEstimate::kRetryEvery, 0u);
      ++polled;
    }
  }
  EXPECT_EQ(polled, 3);
  for (int retry = 0; retry < 4; ++retry) e.record(2us);  // what the retries found
  EXPECT_GT(e.next(), 0ns);
  settle(e, 8us);
  EXPECT_WINDOW(e, 16us);
}

// A reply or two held up for milliseconds among quick ones lengthen the polling for a while, but do
// not stop it.
TEST(ReplyEstimate, AFewVeryLateRepliesDoNotStopThePolling) {
  auto e = replyEstimate();
  settle(e, 2us);
  e.record(20ms);
  e.record(20ms);
  EXPECT_EQ(e.next(), kMost);
  settle(e, 2us);
  EXPECT_WINDOW(e, kLeast);
}

struct GateCase {
  int spinning;
  int processors;
  bool may;
};

TEST(SpinGate, LeavesOneProcessorForTheWorkWaitedFor) {
  const GateCase cases[] = {
      {0, 1, false}, {0, 2, true}, {1, 2, false}, {0, 8, true}, {6, 8, true}, {7, 8, false}, {9, 8, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::mayStartSpinning(c.spinning, c.processors), c.may)
        << c.spinning << " spinning on " << c.processors;
}

TEST(SpinGate, CountsThePollingThreadsOfTheProcess) {
  ASSERT_EQ(platform::SpinGate::spinning(), 0);
  const int cpus = platform::SpinGate::processors();
  EXPECT_GE(cpus, 1);
  std::vector<std::unique_ptr<platform::SpinSlot>> slots;
  for (int i = 0; i < cpus + 2; ++i) slots.push_back(std::make_unique<platform::SpinSlot>());
  int admitted = 0;
  for (auto& s : slots) admitted += bool(*s);
  EXPECT_EQ(admitted, cpus - 1);
  EXPECT_EQ(platform::SpinGate::spinning(), cpus - 1);
  slots.clear();
  EXPECT_EQ(platform::SpinGate::spinning(), 0);
}

TEST(SpinBudget, PollsNotAtAllWhenTheEstimateSaysItDoesNotPay) {
  SpinEstimate e;
  fail(e);
  platform::SpinBudget b(e, kWindow);
  EXPECT_FALSE(b.mayPoll());
  EXPECT_EQ(platform::SpinGate::spinning(), 0);
}

TEST(SpinBudget, LeavesTheGateWhenItStops) {
  SpinEstimate e;
  {
    platform::SpinBudget b(e, 10s);
    if (platform::SpinGate::processors() > 1) {
      EXPECT_TRUE(b.mayPoll());
      EXPECT_EQ(platform::SpinGate::spinning(), 1);
    }
    b.stop();
    EXPECT_FALSE(b.mayPoll());
    EXPECT_EQ(platform::SpinGate::spinning(), 0);
  }
  EXPECT_EQ(platform::SpinGate::spinning(), 0);
}

// A wait ends on the ring whether its estimate lets it poll or sends it to sleep at once.
TEST(HandOff, WaitEndsOnTheRingPollingOrAsleep) {
  for (bool pays : {true, false}) {
    std::mutex m;
    std::condition_variable cv;
    platform::Doorbell bell;
    if (!pays) fail(bell.estimate());
    bool ready = false;
    std::thread ringer([&] {
      std::this_thread::sleep_for(2ms);
      std::lock_guard lk(m);
      ready = true;
      bell.ring();
      cv.notify_all();
    });
    {
      std::unique_lock lk(m);
      platform::spinThenWait(lk, cv, bell, 10s, [&] { return ready; });
      EXPECT_TRUE(ready);
    }
    ringer.join();
    EXPECT_EQ(platform::SpinGate::spinning(), 0);
  }
}

// A deadline within the window that passes says nothing about the other side; one beyond it does.
TEST(HandOff, TimedWaitReportsTheDeadlineAndOnlyALongOneCountsAgainstPolling) {
  std::mutex m;
  std::condition_variable cv;
  platform::Doorbell bell;
  std::unique_lock lk(m);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(platform::spinThenWaitUntil(lk, cv, bell, 10s, std::chrono::steady_clock::now() + 1ms,
                                             [] { return false; }));
  EXPECT_GT(bell.estimate().budget(), 0ns);
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(platform::spinThenWaitUntil(lk, cv, bell, 100us, std::chrono::steady_clock::now() + 1ms,
                                             [] { return false; }));
  EXPECT_EQ(bell.estimate().budget(), 0ns);
}

}  // namespace
