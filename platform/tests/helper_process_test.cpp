// Helper processes of a test (a program it starts, a forked piece of it) end with the test's own
// process, also when that aborts: a helper left running keeps ctest's output pipe open. They end
// at their time limit too, and a forked piece runs only while the test runs no other thread.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "platform/tests/support/forked_child.h"
#include "platform/tests/support/spawned_process.h"

namespace testsupport {
namespace {

// Reads until every writer of the pipe is gone; false when one is still there after the limit.
bool writersGone(int fd, int limitMs) {
  char buf[64];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, limitMs) <= 0) return false;
    if (read(fd, buf, sizeof buf) <= 0) return true;
  }
}

TEST(HelperProcess, EndsWhenTheTestProcessAborts) {
  struct Case {
    const char* name;
    // Starts a helper that inherits `out`; false when it did not start. The helper's record is
    // never destroyed (the abort comes first); a helper left behind ends by itself after a while.
    std::function<bool(int out)> start;
  };
  const Case cases[] = {
      {"started program", [](int out) { return (new SpawnedProcess({"/bin/sleep", "30"}, {.file = {}, .fd = out}))->started(); }},
      {"forked piece", [](int) { return (new Child([] { return int(sleep(30)); }))->started(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    // The test's process: starts its helper and aborts, as a failed check in a test may.
    const pid_t test = forkChild([&] {
      close(out[0]);
      if (!c.start(out[1])) return 1;
      std::abort();
    });
    close(out[1]);
    EXPECT_TRUE(writersGone(out[0], 10000)) << "the helper outlived the test";
    close(out[0]);
    EXPECT_EQ(waitChild(test), 128 + SIGABRT);
  }
}

// A piece that outlives its time limit is killed, forked (running the test's code) or exec'd,
// and its status says so.
TEST(ForkedPiece, EndsAtItsTimeLimit) {
  struct Case {
    const char* name;
    std::function<pid_t()> start;
  };
  const Case cases[] = {
      {"forked piece", [] { return forkChild([] { return int(sleep(30)); }, 1); }},
      {"exec'd program",
       [] {
         const pid_t pid = forkToExec(1);
         if (pid == 0) {
           execl("/bin/sleep", "sleep", "30", nullptr);
           _exit(127);
         }
         return pid;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(waitChild(c.start()), 128 + SIGALRM);
  }
}

// A piece forked while another thread of the test runs could find a lock that thread held at the
// fork held for ever: it is not forked, and the test fails.
TEST(ForkedPiece, IsRefusedWhileTheTestRunsAThread) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer runs a thread of its own and looks after forks itself";
#endif
  std::atomic<bool> stop{false};
  std::thread other([&] {
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  pid_t pid = 0;
  EXPECT_NONFATAL_FAILURE(pid = forkChild([] { return 0; }), "other threads ran");
  stop = true;
  other.join();
  EXPECT_EQ(pid, -1);
  EXPECT_EQ(waitChild(pid), -1);
}

// A piece forked before the test's threads start runs once it is given its word, with that word.
TEST(ForkedPiece, RunsWithTheWordItWaitsFor) {
  Child child([](const std::string& word) { return word == "/run/tq500/devices/card0" ? 0 : 1; });
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.start("/run/tq500/devices/card0"));
  EXPECT_FALSE(child.start("again")) << "a word is given once";
  EXPECT_EQ(child.wait(), 0);
}

}  // namespace
}  // namespace testsupport
