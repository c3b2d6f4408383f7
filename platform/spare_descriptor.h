// Accepting on a listening socket in a process that may run out of descriptors.
#pragma once
#include "platform/unique_fd.h"

namespace platform {

// A descriptor held in reserve. Out of descriptors, a connection waiting in the backlog keeps a
// level-triggered listener reported again at once, for as long as the shortage lasts; with the
// reserve freed for one accept, the waiting connection is taken and closed instead.
class SpareDescriptor {
 public:
  SpareDescriptor();

  // After an accept on listenFd failed with EMFILE or ENFILE: takes one waiting connection and
  // closes it at once. False when none was taken; without held() the listener then has to rest.
  bool shedOne(int listenFd);
  bool held() const { return static_cast<bool>(reserve_); }
  // Makes the reserve again when it is missing: another thread may have taken the slot it freed.
  void refill();

 private:
  UniqueFd reserve_;
};

}  // namespace platform
