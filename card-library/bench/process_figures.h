// What the benchmarks read about processes and the machine: CPU time from /proc, the calling
// thread's CPU and sleeps, the load average, busy loops that load it, and the median of a few runs
// with their spread. The set of cores a process may run on is the tests' (affinity.h).
#pragma once
#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/tests/support/affinity.h"

namespace bench {

using testsupport::allowedCores;
using testsupport::ScopedAffinity;

// utime + stime of the whole process (all its threads) in seconds; negative when unreadable.
double processCpuSeconds(pid_t pid);
// utime + stime of those threads of the process whose names begin with `prefix`, in seconds, as
// far as they are still there.
double threadsCpuSeconds(pid_t pid, const std::string& prefix);
// Time on a processor, to the nanosecond, of the threads of the process that are still there and
// whose names do not begin with `exceptPrefix`, in seconds; for figures of short windows.
double threadsRunSeconds(pid_t pid, const std::string& exceptPrefix);
// The same of the threads whose names begin with `prefix`.
double namedThreadsRunSeconds(pid_t pid, const std::string& prefix);
// Context switches (voluntary and not) of the same threads so far.
double threadsSwitches(pid_t pid, const std::string& exceptPrefix);
// The child of this process running that program (by its command name); -1 when none.
pid_t childByName(const std::string& comm);
// The "Cpus_allowed_list" line of the process, e.g. "0-1".
std::string allowedCpus(pid_t pid);
// The three load averages as /proc/loadavg shows them.
std::string loadAverage();

// The calling thread's time on a processor so far, to the nanosecond, in seconds.
double threadCpuSeconds();
// The calling thread's voluntary context switches so far: each a wait it slept in.
uint64_t threadSleeps();
// Moves `next` (CLOCK_MONOTONIC) on by `period` and sleeps until then: a loop that sleeps so keeps
// to its period however long each pass took.
void sleepUntil(timespec& next, std::chrono::nanoseconds period);

// What the calling thread spent over a stretch: its CPU in seconds and its sleeps.
struct ThreadFigures {
  double cpu = 0;
  uint64_t sleeps = 0;

  void start() {
    cpu = threadCpuSeconds();
    sleeps = threadSleeps();
  }
  void stop() {
    cpu = threadCpuSeconds() - cpu;
    sleeps = threadSleeps() - sleeps;
  }
  // Adds what the figures of another stretch, started and stopped, counted.
  void add(const ThreadFigures& part) {
    cpu += part.cpu;
    sleeps += part.sleeps;
  }
};

// A busy loop in a child process on each of `count` cores, while it lives.
class BusyLoops {
 public:
  explicit BusyLoops(long count);
  ~BusyLoops();
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;
  size_t count() const { return children_.size(); }

 private:
  std::vector<pid_t> children_;
};

double median(std::vector<double> values);
// "median (lowest to highest)" of the values, each printed with printf's `format`.
std::string medianAndSpread(const std::vector<double>& values, const char* format);

}  // namespace bench
