// The cores a process may run on, and running the calling thread on some of them for a while.
#pragma once
#include <sched.h>

#include <vector>

namespace testsupport {

// The cores this process may use.
std::vector<int> allowedCores();

// Runs the calling thread (and the threads and children it starts from now on) on the given cores
// while it lives; an empty list leaves it where it may run.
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

}  // namespace testsupport
