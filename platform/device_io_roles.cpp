#include "platform/device_io_roles.h"

namespace platform::serving {

void IoRoles::takeLead() {
  std::lock_guard lock(mutex_);
  leader_ = std::this_thread::get_id();
}

bool IoRoles::leads() {
  std::lock_guard lock(mutex_);
  return leader_ == std::this_thread::get_id();
}

bool IoRoles::stopped() {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void IoRoles::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  leader_ = {};
  stoppedCv_.notify_all();
  cv_.notify_all();
}

void IoRoles::waitStopped() {
  std::unique_lock lock(mutex_);
  stoppedCv_.wait(lock, [this] { return stopped_; });
}

// The leader serves what came at its next pass over the sockets, unless a request holds it: then
// the sockets pass to this thread once the request has held the leader for kTakeOver.
IoRoles::Watch IoRoles::watchLeader() {
  std::unique_lock lock(mutex_);
  standbyAlert_.store(true);
  // A pass that begins from now on sees what came, and serves it before any request: once it has
  // ended, or while the leader sleeps in it, there is nothing to do.
  const uint64_t begun = passesBegun_.load();
  const auto passed = [&] { return passesEnded_ > begun || (leaderAsleep_ && passesBegun_.load() > begun); };
  Watch result = Watch::Sleep;
  for (;;) {
    if (stopped_) {
      result = Watch::Stop;
      break;
    }
    if (passed()) break;
    if (inRequest_) {
      if (requestStart_ == Clock::time_point{}) requestStart_ = Clock::now();  // not watched when it began
      const uint64_t seen = requests_;
      const auto deadline = requestStart_ + kTakeOver;
      cv_.wait_until(lock, deadline, [&] { return stopped_ || passed() || requests_ != seen; });
      if (!stopped_ && !passed() && inRequest_ && requests_ == seen && Clock::now() >= deadline) {
        leader_ = std::this_thread::get_id();  // the same request still holds the leader
        inRequest_ = false;
        result = Watch::Lead;
        break;
      }
      continue;
    }
    cv_.wait(lock, [&] { return stopped_ || passed() || inRequest_; });
  }
  standbyAlert_.store(false);
  return result;
}

void IoRoles::beginRequest() {
  std::lock_guard lock(mutex_);
  inRequest_ = true;
  ++requests_;
  // Timed only while the standby watches: one clock read less a request otherwise.
  requestStart_ = standbyAlert_.load() ? Clock::now() : Clock::time_point{};
  if (standbyAlert_.load()) cv_.notify_all();
}

bool IoRoles::endRequest() {
  std::lock_guard lock(mutex_);
  if (leader_ != std::this_thread::get_id()) return false;
  inRequest_ = false;
  return true;
}

void IoRoles::setAsleep(bool asleep) {
  std::lock_guard lock(mutex_);
  leaderAsleep_ = asleep;
  if (asleep && standbyAlert_.load()) cv_.notify_all();
}

// The leader has been through every socket once more.
void IoRoles::endPass() {
  std::lock_guard lock(mutex_);
  passesEnded_ = passesBegun_.load();
  if (standbyAlert_.load()) cv_.notify_all();
}

}  // namespace platform::serving
