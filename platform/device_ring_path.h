// The shared-memory path on the server's side: the rings of the clients served last, which the
// leading I/O thread looks at without a system call while it is awake.
//
// After it has served a request, the thread polls those rings for a short while: a client's next
// request usually follows at once, and waking a sleeping thread costs more than serving it. While
// it watches a ring, the ring says the server is awake, and its client puts a request there
// without a word; before the thread sleeps, every watched ring says it sleeps (and is looked at
// once more), and the other clients' rings say so all the time: their clients kick the server
// through the socket. So a request is never left in a ring nobody looks at.
#pragma once
#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/hand_off.h"

namespace platform::serving {

struct Connection;

// The clients served last whose rings the leader polls.
constexpr size_t kWatched = 4;

class RingWatch {
 public:
  // The client's request was just taken: its ring goes first among the watched ones, and the one
  // no longer watched says the server sleeps.
  void watch(const std::shared_ptr<Connection>& c);
  // No longer looked at, until it is watched again: its ring says the server sleeps.
  void unwatch(const std::shared_ptr<Connection>& c);
  void clear() { watched_.clear(); }

  // The first watched connection with a request waiting in its ring and none in flight.
  std::shared_ptr<Connection> ready() const;
  // Polls the watched rings for such a connection while the budget lets it, or until `alert`;
  // giving the processor away between looks when `yield`.
  std::shared_ptr<Connection> poll(SpinBudget& spin, const std::atomic<bool>& alert, bool yield) const;
  // A client served last polls for its reply: it runs, and its next request may follow at once. A
  // client asleep must be woken first. *here: one of them runs on this processor, where it runs
  // only while this thread gives way, and polling yields.
  bool clientsPoll(bool* here) const;

  // Before the leader sleeps: every watched ring says so. True when a request came meanwhile, and
  // the leader stays awake for it.
  bool sleeping();
  // Awake again: the watched rings say so, and where the leader runs.
  void awake();

  // After its request was served: a client that polls for the reply on this processor runs only
  // once this thread gives way.
  static void giveWayTo(const Connection& c);

 private:
  std::vector<std::shared_ptr<Connection>> watched_;  // served last first
};

}  // namespace platform::serving
