// What the benchmarks read about processes and the machine: CPU time from /proc, the load
// average, the set of cores a process may run on, busy loops that load it, and the median of a
// few runs with their spread.
#pragma once
#include <sched.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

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

// The cores this process may use, and the first `count` of them.
std::vector<int> allowedCores();

// Runs this process (and the children it starts from now on) on the given cores while it lives.
class ScopedAffinity {
 public:
  explicit ScopedAffinity(const std::vector<int>& cores);
  ~ScopedAffinity();
  ScopedAffinity(const ScopedAffinity&) = delete;
  ScopedAffinity& operator=(const ScopedAffinity&) = delete;
  bool applied() const { return applied_; }

 private:
  cpu_set_t saved_{};
  bool applied_ = false;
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
