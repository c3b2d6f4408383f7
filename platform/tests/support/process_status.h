// What /proc tells about another process: its memory, its descriptors, whether it is stopped.
#pragma once
#include <sys/types.h>

#include <string>

namespace testsupport {

// A "kB" field of /proc/<pid>/status ("VmRSS", "VmHWM" ...) in kibibytes; -1 when unreadable.
long statusKiB(pid_t pid, const std::string& field);
// The descriptors of the process that refer to `target` (a path such as "/dev/null").
int descriptorsTo(pid_t pid, const std::string& target);
// All its open descriptors; -1 when unreadable.
int openDescriptors(pid_t pid);
// Whether every thread of the process is stopped (by SIGSTOP): a stop signal takes hold of each
// thread only when it next runs, and one may still serve a request meanwhile.
bool allThreadsStopped(pid_t pid);

}  // namespace testsupport
