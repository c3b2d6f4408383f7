// Named events within one process: names, kinds, waiting on several.
#include "platform/named_event.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/clocks.h"
#include "platform/tests/support/runtime_dir.h"

namespace fs = std::filesystem;
using namespace platform;

namespace {

// Each test holds a testsupport::RuntimeDir for its whole run, constructed before the body and
// destroyed after it.
class NamedEventTest : public ::testing::Test {
 protected:
  testsupport::RuntimeDir runtime;
};

// Counts every file and directory below dir, recursively, with dir itself excluded; the tests use
// it to show that an operation left nothing on disk.
std::size_t entriesBelow(const fs::path& dir) {
  std::size_t n = 0;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it)
    ++n;
  return n;
}

}  // namespace

TEST(EventNames, BothPrefixesNameTheSameObject) {
  struct Case {
    const char* given;
    const char* object;
  } cases[] = {
      {"Global\\TQ500Event01", "TQ500Event01"},
      {"\\BaseNamedObjects\\TQ500Event01", "TQ500Event01"},
      {"TQ500Event01", "TQ500Event01"},
      {"Global\\", ""},
      {"global\\X", "global\\X"},  // prefixes are exact
      {"\\BaseNamedObjects\\Global\\X", "Global\\X"},  // only one prefix is taken off
  };
  for (const Case& c : cases) EXPECT_EQ(canonicalEventName(c.given), c.object) << c.given;
}

TEST_F(NamedEventTest, UnsafeNamesAreRefusedAndCreateNothing) {
  const std::string longest(200, 'n');
  // A prefix that does not match stays in the name, so Local\X keeps its backslash just as x\y
  // does; the dot names are refused with or without a prefix.
  const char* refused[] = {
      "",       "Global\\",     "a/b",      "..",   "Global\\..", "\\BaseNamedObjects\\../x",
      ".hidden", "Global\\.new-1", "x\\y", "line\nbreak", "Local\\X",
  };
  for (const char* name : refused) {
    EXPECT_EQ(NamedEvent::createOrOpen(name, EventKind::AutoReset, false), nullptr) << name;
    EXPECT_EQ(NamedEvent::openExisting(name), nullptr) << name;
  }
  // 200 characters pass and 201 fail, so 200 is the longest accepted name; this refusal is also
  // covered by the empty-directory check.
  EXPECT_EQ(NamedEvent::createOrOpen(longest + "n", EventKind::AutoReset, false), nullptr);
  EXPECT_EQ(entriesBelow(runtime.path()), 0u) << "a refused name must leave no trace";

  auto ok = NamedEvent::createOrOpen(longest, EventKind::AutoReset, false);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->name(), longest);
}

// Each case reads the state twice through a second handle with zero limits. For example,
// auto-reset after three sets gives true then false: sets while set make one signal and the first
// wait takes it. A notification event set twice gives true both times.
TEST_F(NamedEventTest, KindsBehaveAsKernelEvents) {
  struct Case {
    const char* what;
    EventKind kind;
    bool initiallySet;
    int sets;
    bool resetAfter;
    bool firstWait;
    bool secondWait;
  } cases[] = {
      {"auto, clear", EventKind::AutoReset, false, 0, false, false, false},
      {"auto, initially set", EventKind::AutoReset, true, 0, false, true, false},
      {"auto, one set", EventKind::AutoReset, false, 1, false, true, false},
      {"auto, set while set is one signal", EventKind::AutoReset, false, 3, false, true, false},
      {"auto, set then reset", EventKind::AutoReset, true, 1, true, false, false},
      {"notification, clear", EventKind::Notification, false, 0, false, false, false},
      {"notification, initially set", EventKind::Notification, true, 0, false, true, true},
      {"notification, set stays set", EventKind::Notification, false, 2, false, true, true},
      {"notification, set then reset", EventKind::Notification, false, 1, true, false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Kind0 to Kind8: each case gets its own object.
    const std::string name = "Global\\Kind" + std::to_string(n++);
    auto setter = NamedEvent::createOrOpen(name, c.kind, c.initiallySet);
    ASSERT_NE(setter, nullptr) << c.what;
    auto waiter = NamedEvent::openExisting(name);  // a second handle on the same object
    ASSERT_NE(waiter, nullptr) << c.what;
    EXPECT_EQ(waiter->kind(), c.kind) << c.what;
    for (int i = 0; i < c.sets; ++i) EXPECT_TRUE(setter->set());
    if (c.resetAfter) {
      EXPECT_TRUE(setter->reset());
    }
    EXPECT_EQ(waiter->wait(0), c.firstWait) << c.what;
    EXPECT_EQ(waiter->wait(0), c.secondWait) << c.what;
  }
}

TEST_F(NamedEventTest, OpeningKeepsTheExistingObject) {
  EXPECT_EQ(NamedEvent::openExisting("Global\\Absent"), nullptr);
  auto first = NamedEvent::createOrOpen("Global\\Keep", EventKind::Notification, true);
  ASSERT_NE(first, nullptr);
  // A create of an existing name opens it: kind and state are the first creator's.
  auto second = NamedEvent::createOrOpen("\\BaseNamedObjects\\Keep", EventKind::AutoReset, false);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->kind(), EventKind::Notification);
  EXPECT_EQ(second->name(), "Keep");
  // Both waits are true because a notification event's wait leaves it set.
  EXPECT_TRUE(second->wait(0));
  EXPECT_TRUE(first->wait(0));
}

// e was the only handle, so its reset is the last close.
TEST_F(NamedEventTest, LastCloseEndsTheObject) {
  auto e = NamedEvent::createOrOpen("Global\\Gone", EventKind::AutoReset, true);
  ASSERT_NE(e, nullptr);
  e.reset();
  EXPECT_EQ(NamedEvent::openExisting("Global\\Gone"), nullptr);
  // A new object of that name starts from its own kind and state, not the old one's.
  auto again = NamedEvent::createOrOpen("Global\\Gone", EventKind::Notification, false);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->kind(), EventKind::Notification);
  EXPECT_FALSE(again->wait(0));
}

TEST_F(NamedEventTest, WaitTimesOutAfterTheLimit) {
  auto e = NamedEvent::createOrOpen("Global\\Slow", EventKind::AutoReset, false);
  ASSERT_NE(e, nullptr);
  const int64_t start = queryPerformanceCounter();
  EXPECT_FALSE(e->wait(80));
  // The bound 80'000'000 for 80 ms treats a counter tick as a nanosecond.
  EXPECT_GE(queryPerformanceCounter() - start, 80'000'000);
}

TEST_F(NamedEventTest, WaitAnyTakesTheLowestSignalledOnly) {
  struct Case {
    const char* what;
    std::vector<EventKind> kinds;
    std::vector<int> signalled;
    int expected;
    std::vector<bool> stillSet;  // after the wait
  } cases[] = {
      {"none", {EventKind::AutoReset, EventKind::AutoReset}, {}, kWaitTimeout, {false, false}},
      {"middle", {EventKind::AutoReset, EventKind::AutoReset, EventKind::AutoReset}, {1}, 1,
       {false, false, false}},
      {"two: lowest wins, the other stays",
       {EventKind::AutoReset, EventKind::AutoReset, EventKind::AutoReset}, {0, 2}, 0,
       {false, false, true}},
      {"last two", {EventKind::AutoReset, EventKind::AutoReset, EventKind::AutoReset}, {1, 2}, 1,
       {false, false, true}},
      {"notification is not consumed", {EventKind::Notification, EventKind::AutoReset}, {0, 1}, 0,
       {true, true}},
      {"auto after notification", {EventKind::AutoReset, EventKind::Notification}, {0, 1}, 0,
       {false, true}},
  };
  // n runs on across cases, so all fifteen events, Any0 to Any14, have their own names.
  int n = 0;
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<NamedEvent>> owned;
    std::vector<NamedEvent*> events;
    for (EventKind kind : c.kinds) {
      owned.push_back(NamedEvent::createOrOpen("Any" + std::to_string(n++), kind, false));
      ASSERT_NE(owned.back(), nullptr);
      events.push_back(owned.back().get());
    }
    for (int i : c.signalled) events[i]->set();
    // With events 0 and 2 set, waitAny answers 0 and takes only event 0's signal, leaving event 2
    // set, as the third case expects.
    EXPECT_EQ(waitAny(events, 20), c.expected) << c.what;
    for (std::size_t i = 0; i < events.size(); ++i) {
      // Read the state, giving back what an auto-reset wait took.
      bool set = events[i]->wait(0);
      // Each event is read once here, so the set that gives back a taken signal changes no later
      // check.
      if (set && events[i]->kind() == EventKind::AutoReset) events[i]->set();
      EXPECT_EQ(set, c.stillSet[i]) << c.what << ", event " << i;
    }
  }
}

TEST_F(NamedEventTest, WaitAnyTimeoutAndFailures) {
  auto a = NamedEvent::createOrOpen("A", EventKind::AutoReset, false);
  auto b = NamedEvent::createOrOpen("B", EventKind::AutoReset, false);
  ASSERT_TRUE(a && b);
  NamedEvent* both[] = {a.get(), b.get()};
  const int64_t start = queryPerformanceCounter();
  EXPECT_EQ(waitAny(both, 60), kWaitTimeout);
  EXPECT_GE(queryPerformanceCounter() - start, 60'000'000);
  // A zero limit with nothing set answers kWaitTimeout, not kWaitFailed.
  EXPECT_EQ(waitAny(both, 0), kWaitTimeout);

  // An empty list and a null entry fail outright rather than time out.
  EXPECT_EQ(waitAny({}, 0), kWaitFailed);
  NamedEvent* withNull[] = {a.get(), nullptr};
  EXPECT_EQ(waitAny(withNull, 0), kWaitFailed);

  // Events of another runtime directory share no wake-up word with these.
  std::unique_ptr<NamedEvent> foreign;
  {
    testsupport::RuntimeDir other;
    // foreign is created set while a is clear, so a mix that waitAny accepted would answer 1
    // instead of kWaitFailed.
    foreign = NamedEvent::createOrOpen("A", EventKind::AutoReset, true);
    ASSERT_NE(foreign, nullptr);
    NamedEvent* mixed[] = {a.get(), foreign.get()};
    EXPECT_EQ(waitAny(mixed, 0), kWaitFailed);
    // The foreign handle closes while other, its runtime directory, is still in scope.
    foreign.reset();
  }
}

TEST_F(NamedEventTest, SetFromAnotherThreadWakesWaitAny) {
  auto a = NamedEvent::createOrOpen("TA", EventKind::AutoReset, false);
  auto b = NamedEvent::createOrOpen("TB", EventKind::Notification, false);
  ASSERT_TRUE(a && b);
  // The thread opens its own handle on TB, a second handle on b's object, so the wake travels
  // through the name.
  std::thread setter([&] {
    sleepMs(20);
    auto mine = NamedEvent::openExisting("TB");
    if (mine) mine->set();
  });
  NamedEvent* both[] = {a.get(), b.get()};
  EXPECT_EQ(waitAny(both, 10'000), 1);
  setter.join();
}

// An unnamed event is waited on beside named ones and woken by this process alone; it takes no
// name, so nothing else can open it.
TEST_F(NamedEventTest, UnnamedEventWakesAWaitOnNamedOnes) {
  auto named = NamedEvent::createOrOpen("UA", EventKind::AutoReset, false);
  ASSERT_TRUE(named);
  // files is taken after the named event exists, so equality below shows the unnamed event added
  // no entry.
  const std::size_t files = entriesBelow(runtime.path());
  auto unnamed = NamedEvent::createUnnamed(EventKind::Notification, false);
  ASSERT_TRUE(unnamed);
  EXPECT_EQ(unnamed->name(), "");
  EXPECT_EQ(entriesBelow(runtime.path()), files);
  NamedEvent* both[] = {named.get(), unnamed.get()};
  EXPECT_EQ(waitAny(both, 0), kWaitTimeout);
  std::thread setter([&] {
    sleepMs(20);
    unnamed->set();
  });
  // The unnamed event, at index 1, wakes the wait even though it is set only through its pointer.
  EXPECT_EQ(waitAny(both, 10'000), 1);
  setter.join();
  EXPECT_EQ(waitAny(both, 0), 1);  // a notification event stays set
}
