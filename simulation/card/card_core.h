// The state that the PC's accesses, the card's firmware thread and its CAN receiver share, under
// one mutex: the RAM, the bridge and what the card has to say.
#pragma once
#include <pthread.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "simulation/card/bridge.h"
#include "simulation/card/dpram.h"
#include "simulation/card/outbox.h"
#include "platform/hand_off.h"

namespace sim::card {

struct CardCore {
  std::mutex mutex;
  std::condition_variable wake;  // the firmware thread waits on it
  platform::Doorbell bell;       // rung, with the mutex held, whenever `wake` is notified
  Dpram ram;
  std::unique_ptr<Bridge> bridge;
  Outbox outbox;
  bool commandPending = false;   // the card's processor was interrupted by a command
  unsigned lostCommandWrites = 0;  // test fault: PC writes of the command byte the bridge loses
  bool stopping = false;
  Clock::time_point powerOn = Clock::now();

  // Card time in units of 0.1 ms since power-on.
  uint64_t timestamp(Clock::time_point t) const {
    return uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(t - powerOn).count() / 100);
  }
};

// The card's own threads stand for the card's hardware; their names ("card ...", at most 15
// characters) tell them from the PC's threads of the process in figures and debuggers.
inline void nameCardThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace sim::card
