// Set-to-wake latency of a named event between two processes: the parent stamps the monotonic
// clock and sets "ping"; the child, woken, stamps it again and answers with "pong". Prints the
// one-way latency and the round trip, median and 99th percentile, in microseconds.
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clocks.h"
#include "platform/named_event.h"

using namespace platform;

namespace {

// Each measure makes kWarmUp unmeasured rounds, then kRounds timed ones; oneWay in Shared holds
// exactly kRounds samples, and each percentile below is taken over that count.
constexpr int kRounds = 20000;
constexpr int kWarmUp = 500;

// Placed in an anonymous MAP_SHARED mapping made before fork, so parent and child see the same
// setAt and oneWay; the parent stores setAt before it sets ping, and the child reads it only after
// waking.
struct Shared {
  std::atomic<int64_t> setAt;
  int64_t oneWay[kRounds];
};

// Takes a copy, sorts it and picks index p * size, clamped to the last one: with 20000 samples, p
// = 0.5 gives index 10000 and p = 0.99 gives 19800.
double percentileUs(std::vector<int64_t> ns, double p) {
  std::sort(ns.begin(), ns.end());
  std::size_t i = std::min(ns.size() - 1, static_cast<std::size_t>(p * ns.size()));
  return ns[i] / 1000.0;
}

// Child side: opens the events the parent created before fork, returning 1 if any is absent and 2
// on a ten-second timeout; in waitAny mode only index 1 (ping) counts as a wake, so a wake through
// idle fails too.
int runChild(Shared* shared, bool useWaitAny) {
  auto ping = NamedEvent::openExisting("BenchPing");
  auto pong = NamedEvent::openExisting("BenchPong");
  auto idle = NamedEvent::openExisting("BenchIdle");
  if (!ping || !pong || !idle) return 1;
  NamedEvent* both[] = {idle.get(), ping.get()};
  for (int i = 0; i < kWarmUp + kRounds; ++i) {
    bool woken = useWaitAny ? waitAny(both, 10'000) == 1 : ping->wait(10'000);
    // Stamped before the woken check so that nothing else runs between the wake and the stamp.
    const int64_t now = queryPerformanceCounter();
    if (!woken) return 2;
    if (i >= kWarmUp) shared->oneWay[i - kWarmUp] = now - shared->setAt.load();
    // The parent stores the next setAt only after pong, so the child has read this round's value
    // first.
    pong->set();
  }
  return 0;
}

bool measure(const char* title, bool useWaitAny) {
  auto* shared = static_cast<Shared*>(
      ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (shared == MAP_FAILED) return false;
  // Created before fork so the child's openExisting finds them; auto-reset and unset, so each set
  // wakes one wait.
  auto ping = NamedEvent::createOrOpen("BenchPing", EventKind::AutoReset, false);
  auto pong = NamedEvent::createOrOpen("BenchPong", EventKind::AutoReset, false);
  auto idle = NamedEvent::createOrOpen("BenchIdle", EventKind::AutoReset, false);
  if (!ping || !pong || !idle) return false;

  pid_t child = ::fork();
  if (child == 0) ::_exit(runChild(shared, useWaitAny));
  std::vector<int64_t> roundTrip;
  roundTrip.reserve(kRounds);
  bool ok = true;
  // Stops at the first pong timeout; ok is then false and the short roundTrip is never printed.
  for (int i = 0; i < kWarmUp + kRounds && ok; ++i) {
    const int64_t start = queryPerformanceCounter();
    shared->setAt.store(start);
    ping->set();
    ok = pong->wait(10'000);
    if (i >= kWarmUp) roundTrip.push_back(queryPerformanceCounter() - start);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Results print only when both the parent's waits and the child's exit status succeeded.
  ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (ok) {
    std::vector<int64_t> oneWay(shared->oneWay, shared->oneWay + kRounds);
    std::printf("%-28s set-to-wake median %7.2f us  p99 %7.2f us | round trip median %7.2f us  p99 %7.2f us\n",
                title, percentileUs(oneWay, 0.5), percentileUs(oneWay, 0.99),
                percentileUs(roundTrip, 0.5), percentileUs(roundTrip, 0.99));
  }
  ::munmap(shared, sizeof(Shared));
  return ok;
}

}  // namespace

int main() {
  // A private runtime directory unless the caller chose one.
  std::string made;
  // mkdtemp fills in the XXXXXX of made's buffer in place; the variable is set before any event is
  // made, and the forked child inherits it.
  if (!std::getenv("TQ500_RUNTIME_DIR")) {
    made = (std::filesystem::temp_directory_path() / "tq500-bench-XXXXXX").string();
    if (!::mkdtemp(made.data())) return 1;
    ::setenv("TQ500_RUNTIME_DIR", made.c_str(), 1);
  }
  std::printf("named events across processes, %d rounds\n", kRounds);
  bool ok = measure("wait (one event)", false) && measure("waitAny (two events)", true);
  // Only a directory made here is removed.
  if (!made.empty()) std::filesystem::remove_all(made);
  if (!ok) std::fprintf(stderr, "benchmark failed\n");
  return ok ? 0 : 1;
}
