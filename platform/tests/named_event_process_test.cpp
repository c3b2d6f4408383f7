// Named events between processes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/clocks.h"
#include "platform/named_event.h"
#include "platform/tests/support/eventually.h"
#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/runtime_dir.h"

using namespace platform;

using testsupport::forkChild;
using testsupport::waitChild;

namespace {

constexpr int kLongMs = 10'000;  // generous: only a fault runs into it

class EventProcessTest : public ::testing::Test {
 protected:
  testsupport::RuntimeDir runtime;
};

// Counters shared with forked children.
struct SharedCounters {
  // The region is MAP_SHARED and mapped before any fork, so each child forked later writes the
  // same Words the parent reads instead of a private copy; placement new starts both counters at
  // zero.
  SharedCounters() {
    void* p = ::mmap(nullptr, sizeof(Words), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    words = static_cast<Words*>(p);
    new (words) Words{};
  }
  ~SharedCounters() { ::munmap(words, sizeof(Words)); }
  // ready counts children holding an opened handle, and woken counts those whose wait returned
  // true; they are atomic because several processes add to them at once.
  struct Words {
    std::atomic<int> woken{0};
    std::atomic<int> ready{0};
  };
  Words* words;
};

using testsupport::eventually;

}  // namespace

// ev ends with each pass, and the child has exited by then, so the object named Wake is gone
// before the second kind reuses the name; otherwise createOrOpen would open the old auto-reset
// object and keep its kind.
TEST_F(EventProcessTest, SetInOneProcessWakesWaiterInAnother) {
  for (EventKind kind : {EventKind::AutoReset, EventKind::Notification}) {
    auto ev = NamedEvent::createOrOpen("Global\\Wake", kind, false);
    ASSERT_NE(ev, nullptr);
    pid_t child = forkChild([] {
      auto mine = NamedEvent::openExisting("\\BaseNamedObjects\\Wake");
      return mine && mine->wait(kLongMs) ? 0 : 1;
    });
    sleepMs(30);  // usually lets the child fall asleep first; correct either way
    EXPECT_TRUE(ev->set());
    EXPECT_EQ(waitChild(child), 0);
    // The child's auto-reset wait consumed the signal; a notification stays set.
    EXPECT_EQ(ev->wait(0), kind == EventKind::Notification);
  }
}

// The parent sets e before go: the child looks at e, with a zero limit, only after go wakes it, so
// the reverse order could let it look before e's set arrives.
TEST_F(EventProcessTest, BothPrefixesReachOneObjectAcrossProcesses) {
  pid_t creator = forkChild([] {
    auto e = NamedEvent::createOrOpen("\\BaseNamedObjects\\TQ500Event0a", EventKind::AutoReset, false);
    auto go = NamedEvent::createOrOpen("Global\\Go", EventKind::AutoReset, false);
    // Keep the object alive until the parent has set it, then report what arrived.
    return e && go && go->wait(kLongMs) && e->wait(0) ? 0 : 1;
  });
  std::unique_ptr<NamedEvent> e;
  ASSERT_TRUE(eventually([&] { return (e = NamedEvent::openExisting("Global\\TQ500Event0a")) != nullptr; }));
  std::unique_ptr<NamedEvent> go;
  ASSERT_TRUE(eventually([&] { return (go = NamedEvent::openExisting("Go")) != nullptr; }));
  EXPECT_EQ(e->kind(), EventKind::AutoReset);
  e->set();
  go->set();
  EXPECT_EQ(waitChild(creator), 0);
}

TEST_F(EventProcessTest, NotificationWakesEveryWaiterAutoResetOne) {
  SharedCounters shared;
  auto* w = shared.words;
  for (EventKind kind : {EventKind::Notification, EventKind::AutoReset}) {
    w->woken = 0;
    w->ready = 0;
    const std::string name = kind == EventKind::AutoReset ? "Crowd1" : "Crowd2";
    auto ev = NamedEvent::createOrOpen(name, kind, false);
    ASSERT_NE(ev, nullptr);
    std::vector<pid_t> children;
    // Each child runs on its own copy of this stack, so the captured name stays valid there; w
    // points into the shared region, so its increments reach the parent.
    for (int i = 0; i < 3; ++i)
      children.push_back(forkChild([&] {
        auto mine = NamedEvent::openExisting(name);
        if (!mine) return 1;
        ++w->ready;
        if (!mine->wait(kLongMs)) return 2;
        ++w->woken;
        return 0;
      }));
    // Once ready is 3 every child holds a handle, so no set lands before an open; a child still
    // short of its wait is covered, since the set stays in the event until taken.
    ASSERT_TRUE(eventually([&] { return w->ready == 3; }));
    if (kind == EventKind::Notification) {
      ev->set();
      ASSERT_TRUE(eventually([&] { return w->woken == 3; }));
    } else {
      // One signal per waiter: each set releases exactly one of them.
      for (int round = 1; round <= 3; ++round) {
        ev->set();
        ASSERT_TRUE(eventually([&] { return w->woken == round; }));
        // The pause lets a second waiter wake if one set released two; in round 2 such an extra
        // wake would leave woken at 3.
        sleepMs(50);
        EXPECT_EQ(w->woken, round) << "one set released more than one waiter";
      }
      EXPECT_FALSE(ev->wait(0));
    }
    for (pid_t c : children) EXPECT_EQ(waitChild(c), 0);
  }
}

// Many handshakes between two processes: a set that lands between a waiter's check and its sleep
// would stall one of them until the time limit.
TEST_F(EventProcessTest, HandshakesNeverLoseASet) {
  enum class Style { AutoWait, NotificationWait, AutoWaitAny };
  constexpr int kRounds = 3000;
  for (Style style : {Style::AutoWait, Style::NotificationWait, Style::AutoWaitAny}) {
    const EventKind kind = style == Style::NotificationWait ? EventKind::Notification : EventKind::AutoReset;
    // Ping and Pong change kind between styles under the same names; the previous pass's handles
    // ended with its loop body and its child, so these calls make fresh objects.
    auto ping = NamedEvent::createOrOpen("Ping", kind, false);
    auto pong = NamedEvent::createOrOpen("Pong", kind, false);
    auto stop = NamedEvent::createOrOpen("Stop", EventKind::Notification, false);
    ASSERT_TRUE(ping && pong && stop);
    auto take = [&](NamedEvent& e, NamedEvent& other) {
      if (style == Style::AutoWaitAny) {
        // Stop is never set here and sits first, so the answer 1 also shows waitAny passed over an
        // unset lower index.
        NamedEvent* both[] = {&other, &e};
        return waitAny(both, kLongMs) == 1;
      }
      if (!e.wait(kLongMs)) return false;
      // The reset loses no set: the peer sets this event again only after this side sets its own,
      // which follows the reset.
      if (style == Style::NotificationWait) e.reset();
      return true;
    };
    pid_t child = forkChild([&] {
      auto myPing = NamedEvent::openExisting("Ping");
      auto myPong = NamedEvent::openExisting("Pong");
      auto myStop = NamedEvent::openExisting("Stop");
      if (!myPing || !myPong || !myStop) return 1;
      for (int i = 0; i < kRounds; ++i) {
        if (!take(*myPing, *myStop)) return 2;
        myPong->set();
      }
      return 0;
    });
    int completed = 0;
    for (; completed < kRounds; ++completed) {
      ping->set();
      if (!take(*pong, *stop)) break;
    }
    EXPECT_EQ(completed, kRounds) << "style " << static_cast<int>(style);
    if (completed == kRounds) {
      EXPECT_EQ(waitChild(child), 0);
    } else {
      ::kill(child, SIGKILL);
      waitChild(child);
    }
  }
}

// The child's first waitAny answers 2 and consumes the auto-reset W2; the second, limited to 30
// ms, finds none set, as W0 and W1 never are.
TEST_F(EventProcessTest, WaitAnyAcrossProcessesAnswersTheSetIndex) {
  auto e0 = NamedEvent::createOrOpen("W0", EventKind::AutoReset, false);
  auto e1 = NamedEvent::createOrOpen("W1", EventKind::Notification, false);
  auto e2 = NamedEvent::createOrOpen("W2", EventKind::AutoReset, false);
  ASSERT_TRUE(e0 && e1 && e2);
  pid_t child = forkChild([] {
    auto a = NamedEvent::openExisting("W0");
    auto b = NamedEvent::openExisting("W1");
    auto c = NamedEvent::openExisting("W2");
    if (!a || !b || !c) return 100;
    NamedEvent* all[] = {a.get(), b.get(), c.get()};
    int first = waitAny(all, kLongMs);
    int timedOut = waitAny(all, 30);
    return first == 2 && timedOut == kWaitTimeout ? 0 : 1;
  });
  sleepMs(30);
  e2->set();
  EXPECT_EQ(waitChild(child), 0);
  EXPECT_FALSE(e2->wait(0));
}

// Each handle closes at the end of its iteration: fifty closes by a process that never holds the
// last handle.
TEST_F(EventProcessTest, CloseInOneProcessLeavesTheOthersObject) {
  auto mine = NamedEvent::createOrOpen("Global\\Shared", EventKind::AutoReset, false);
  ASSERT_NE(mine, nullptr);
  // Another process opens and closes the event, repeatedly.
  pid_t closer = forkChild([] {
    for (int i = 0; i < 50; ++i) {
      auto e = NamedEvent::openExisting("Shared");
      if (!e) return 1;
    }
    return 0;
  });
  EXPECT_EQ(waitChild(closer), 0);
  // A third process still finds this same object by name and its set reaches our handle.
  pid_t setter = forkChild([] {
    auto e = NamedEvent::openExisting("\\BaseNamedObjects\\Shared");
    return e && e->set() ? 0 : 1;
  });
  EXPECT_EQ(waitChild(setter), 0);
  EXPECT_TRUE(mine->wait(kLongMs));
}

TEST_F(EventProcessTest, CreatorClosingFirstLeavesTheHolderServed) {
  SharedCounters shared;
  auto* w = shared.words;
  auto created = NamedEvent::createOrOpen("Held", EventKind::AutoReset, false);
  ASSERT_NE(created, nullptr);
  pid_t holder = forkChild([w] {
    auto e = NamedEvent::openExisting("Held");
    if (!e) return 1;
    ++w->ready;
    return e->wait(kLongMs) ? 0 : 2;
  });
  // Dropping the creator's handle before the holder opens would be the last close, ending the
  // object and failing the holder's openExisting.
  ASSERT_TRUE(eventually([&] { return w->ready == 1; }));
  created.reset();  // the creator's last handle goes; the holder's remains
  pid_t setter = forkChild([] {
    auto e = NamedEvent::openExisting("Held");
    return e && e->set() ? 0 : 1;
  });
  EXPECT_EQ(waitChild(setter), 0);
  EXPECT_EQ(waitChild(holder), 0);
}

// The child's copy of e points at its copy of the object, and its reset runs the destructor there;
// had that counted as the last close, openExisting below would find nothing.
TEST_F(EventProcessTest, HandleInheritedByForkDoesNotEndTheObject) {
  auto e = NamedEvent::createOrOpen("Inherited", EventKind::AutoReset, false);
  ASSERT_NE(e, nullptr);
  // The child drops its copy of our handle, sharing our descriptor; the name must survive.
  pid_t child = forkChild([&e] {
    e.reset();
    return 0;
  });
  EXPECT_EQ(waitChild(child), 0);
  auto again = NamedEvent::openExisting("Inherited");
  ASSERT_NE(again, nullptr);
  again->set();
  EXPECT_TRUE(e->wait(0));
}

// The holder is killed with SIGKILL, so no destructor of its initially set auto-reset handle runs.
TEST_F(EventProcessTest, DeadLastHolderLeavesNoStaleObject) {
  SharedCounters shared;
  auto* w = shared.words;
  pid_t holder = forkChild([w] {
    auto e = NamedEvent::createOrOpen("Stale", EventKind::AutoReset, true);
    if (!e) return 1;
    ++w->ready;
    ::pause();
    return 0;
  });
  ASSERT_TRUE(eventually([&] { return w->ready == 1; }));
  ::kill(holder, SIGKILL);
  EXPECT_EQ(waitChild(holder), 128 + SIGKILL);
  // The object died with its last holder: nothing to open, and a new one starts clear.
  EXPECT_EQ(NamedEvent::openExisting("Stale"), nullptr);
  // A leftover of the dead object would show here as AutoReset or as a set state.
  auto fresh = NamedEvent::createOrOpen("Stale", EventKind::Notification, false);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->kind(), EventKind::Notification);
  EXPECT_FALSE(fresh->wait(0));
}
