// The two I/O threads of a device server and their roles. The driver's queue runs a request on
// the thread that hands it over when it is idle, so the I/O thread may be held in a request for as
// long as the card takes. The thread that leads serves the sockets and the rings; the other stands
// by asleep, woken only by what is not a request (an open, a close, work posted by a completing
// thread). It then waits for the leader to pass over its sockets, or takes them over once a
// request has held the leader for kTakeOver. The leader back from a long request stands by in
// turn. A client's request that arrives while the leader is held waits for it, as it would wait in
// the driver's queue anyway.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace platform::serving {

// How long a request may hold the leading thread before the standby takes the sockets over.
constexpr auto kTakeOver = std::chrono::milliseconds(2);

class IoRoles {
 public:
  enum class Watch { Sleep, Lead, Stop };

  // The calling thread leads from the start.
  void takeLead();
  bool leads();
  bool stopped();
  // The loop of the leader has ended: nobody leads any more.
  void stop();
  void waitStopped();

  // Standby, woken by something that is not a request: whether the leader saw to it in a pass, or
  // this thread is to lead (the leader held in a request for kTakeOver), or the server stops.
  Watch watchLeader();

  // The leader around the driver's request callback; endRequest() is false when the standby took
  // the lead meanwhile.
  void beginRequest();
  bool endRequest();

  // The leader's passes over every socket: begun before its epoll wait, asleep in it, ended.
  void beginPass() { passesBegun_.fetch_add(1); }
  void setAsleep(bool asleep);
  void endPass();

  // The standby watches the leader and wants the sockets looked at: polling ends for it.
  bool alert() const { return standbyAlert_.load(std::memory_order_relaxed); }
  const std::atomic<bool>& alertFlag() const { return standbyAlert_; }

 private:
  using Clock = std::chrono::steady_clock;

  std::mutex mutex_;
  std::condition_variable cv_;
  std::thread::id leader_;
  bool inRequest_ = false;  // the leader is in the driver's request callback
  uint64_t requests_ = 0;   // request callbacks begun
  Clock::time_point requestStart_{};  // when the request began, if the standby watched then
  std::atomic<uint64_t> passesBegun_{0};  // the leader's passes over every socket, counted as they
  uint64_t passesEnded_ = 0;               // begin (before its epoll wait); the last one ended
  bool leaderAsleep_ = false;              // in the epoll wait of its pass
  bool stopped_ = false;                   // the loop has ended; nobody leads any more
  std::atomic<bool> standbyAlert_{false};  // the standby watches the leader: it wants to hear of passes
  std::condition_variable stoppedCv_;
};

}  // namespace platform::serving
