// Helper processes of a test (a program it starts, a forked piece of it) end with the test's own
// process, also when that aborts: a helper left running keeps ctest's output pipe open.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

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
    const pid_t test = fork();
    if (test == 0) {
      close(out[0]);
      if (!c.start(out[1])) _exit(1);
      std::abort();
    }
    close(out[1]);
    EXPECT_TRUE(writersGone(out[0], 10000)) << "the helper outlived the test";
    close(out[0]);
    EXPECT_EQ(waitChild(test), 128 + SIGABRT);
  }
}

}  // namespace
}  // namespace testsupport
