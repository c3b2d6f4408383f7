/*
 * Reads process and thread figures from Linux /proc: CPU time from stat, run time from schedstat,
 * and context switches from status. It can also find a child process by command name and report
 * allowed CPUs and the load average. Small helpers give the calling thread's CPU time and
 * voluntary switches, a periodic sleep to absolute deadlines, and forked busy loops that are
 * killed on destruction. The per-thread sums share sumOverThreads, which pairs a name filter with
 * a reader for each task; a process directory that cannot be opened gives -1.
 */
#include "process_figures.h"

#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace bench {

namespace {

// The fields of /proc/<pid>/stat after the command name, which may itself hold spaces.
bool statFields(const std::string& path, std::string& comm, std::vector<std::string>& fields) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return false;
  // The first '(' and the last ')' bound the name, so spaces or parentheses inside it stay whole:
  // "12 (a b) S 1 …" gives comm "a b" and fields beginning "S", "1".
  const auto open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 1));
  fields.clear();
  for (std::string f; rest >> f;) fields.push_back(f);
  // At least 14 fields are needed, so the indexes 11 and 12 that cpuSeconds reads exist.
  return fields.size() > 13;
}

bool statFields(pid_t pid, std::string& comm, std::vector<std::string>& fields) {
  return statFields("/proc/" + std::to_string(pid) + "/stat", comm, fields);
}

// Fields 14 and 15 of the file (utime, stime) are 11 and 12 after the command name.
double cpuSeconds(const std::vector<std::string>& f) {
  // Clock ticks divided by ticks per second: 250 user plus 50 system ticks at 100 per second give
  // 3 s.
  return (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

double processCpuSeconds(pid_t pid) {
  std::string comm;
  std::vector<std::string> f;
  if (!statFields(pid, comm, f)) return -1;
  return cpuSeconds(f);
}

namespace {

// Sums `read(task directory)` over the threads of the process whose names `take` accepts.
template <typename Take, typename Read>
double sumOverThreads(pid_t pid, Take take, Read read) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return -1;
  double sum = 0;
  while (dirent* e = readdir(dir)) {
    // Skips "." and "..".
    if (e->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + e->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    // A thread that exited mid-walk leaves an empty name, and its reader adds 0.
    if (take(comm)) sum += read(task);
  }
  closedir(dir);
  return sum;
}

auto beginsWith(const std::string& prefix) {
  return [prefix](const std::string& name) { return name.rfind(prefix, 0) == 0; };
}

auto beginsOtherThan(const std::string& prefix) {
  // An empty prefix excludes no thread.
  return [prefix](const std::string& name) { return prefix.empty() || name.rfind(prefix, 0) != 0; };
}

}  // namespace

double threadsCpuSeconds(pid_t pid, const std::string& prefix) {
  return sumOverThreads(pid, beginsWith(prefix), [](const std::string& task) {
    std::string comm;
    std::vector<std::string> f;
    return statFields(task + "/stat", comm, f) ? cpuSeconds(f) : 0.0;
  });
}

namespace {

double runSeconds(const std::string& task) {
  std::ifstream schedstat(task + "/schedstat");
  double ns = 0;
  // The first schedstat field is nanoseconds spent on a CPU; an unreadable file adds 0.
  return schedstat >> ns ? ns / 1e9 : 0.0;
}

}  // namespace

double threadsRunSeconds(pid_t pid, const std::string& exceptPrefix) {
  return sumOverThreads(pid, beginsOtherThan(exceptPrefix), runSeconds);
}

double namedThreadsRunSeconds(pid_t pid, const std::string& prefix) {
  return sumOverThreads(pid, beginsWith(prefix), runSeconds);
}

double threadsSwitches(pid_t pid, const std::string& exceptPrefix) {
  return sumOverThreads(pid, beginsOtherThan(exceptPrefix), [](const std::string& task) {
    std::ifstream status(task + "/status");
    double n = 0;
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        n += std::stod(line.substr(line.find(':') + 1));
    return n;
  });
}

pid_t childByName(const std::string& wanted) {
  DIR* dir = opendir("/proc");
  if (!dir) return -1;
  pid_t found = -1;
  while (dirent* e = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    std::string comm;
    std::vector<std::string> f;
    // f[1] is the parent pid, so only a direct child of this process matches, the first one met in
    // directory order; non-numeric entries give 0 and are skipped.
    if (pid > 0 && statFields(pid, comm, f) && comm == wanted && std::stoi(f[1]) == getpid()) {
      found = pid;
      break;
    }
  }
  closedir(dir);
  return found;
}

std::string allowedCpus(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Cpus_allowed_list:", 0) == 0) {
      const auto value = line.find_first_not_of(" \t", line.find(':') + 1);
      // A line present without a value gives an empty string; "?" means the line was absent.
      return value == std::string::npos ? "" : line.substr(value);
    }
  return "?";
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double threadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

uint64_t threadSleeps() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return uint64_t(u.ru_nvcsw);
}

void sleepUntil(timespec& next, std::chrono::nanoseconds period) {
  // The deadline moves by exactly one period from the last one, so late wakeups do not add up. For
  // example, 900000000 ns plus 200000000 ns becomes one more second and 100000000 ns.
  next.tv_nsec += long(period.count());
  while (next.tv_nsec >= 1000000000) {
    next.tv_nsec -= 1000000000;
    ++next.tv_sec;
  }
  // An absolute deadline lets an interrupted sleep restart unchanged.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
  }
}

BusyLoops::BusyLoops(long count) {
  for (long i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid == 0) {
      volatile unsigned long n = 0;
      // The child spins until killed and never returns to the caller; a failed fork records
      // nothing.
      for (;;) n = n + 1;
    }
    if (pid > 0) children_.push_back(pid);
  }
}

BusyLoops::~BusyLoops() {
  for (pid_t pid : children_) kill(pid, SIGKILL);
  // Each killed child is reaped so none is left as a zombie.
  for (pid_t pid : children_) waitpid(pid, nullptr, 0);
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  // An even count averages the two middle values: {1, 3, 5, 7} gives 4.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string medianAndSpread(const std::vector<double>& values, const char* format) {
  if (values.empty()) return "none";
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  char m[32], l[32], h[32], text[112];
  std::snprintf(m, sizeof m, format, median(values));
  std::snprintf(l, sizeof l, format, *low);
  std::snprintf(h, sizeof h, format, *high);
  // With "%.1f" this reads like "4.0 (1.0 to 7.0)".
  std::snprintf(text, sizeof text, "%s (%s to %s)", m, l, h);
  return text;
}

}  // namespace bench
