/*
 * Implements the harness. Each RAM access goes through window 1, which strided bridges spread over
 * several windows at four bytes per RAM byte, while interrupt control goes through window 0. The
 * device's interrupt callback only sets a flag and counts under the mutex. The service thread
 * wakes on that flag, or every 20 ms, reads each pending answer with its text or reply into a
 * CardEvent, and queues it. next() hands those events to the test in order.
 */
#include "card_harness.h"

namespace simtest {

CardHarness::CardHarness(const sim::CardConfig& config, bool serviced)
    : device_(sim::createSimulatedCard(config)),
      strided_(config.bridge == sim::BridgeKind::Strided),
      serviced_(serviced) {
  // The handler is installed first; the service thread and interruptOn follow only when serviced.
  device_->setInterruptHandler([this] {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    ++interrupts_;
    changed_.notify_all();
  });
  if (serviced_) {
    thread_ = std::thread([this] { service(); });
    interruptOn();
  }
}

CardHarness::~CardHarness() {
  {
    // stop_ is set under the mutex so the waiting service thread sees it; the handler is removed
    // only after the join.
    std::lock_guard lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  device_->setInterruptHandler(nullptr);
}

uint8_t CardHarness::peek(uint16_t at) {
  if (!strided_) return uint8_t(device_->read(1, at, 1));
  // Strided: each 2 KiB of RAM lies in its own window counting up from 1, at four times its
  // offset. Address 0x0805 becomes window 2, offset 0x14.
  return uint8_t(device_->read(1 + (at >> 11), (at & 0x7FF) * 4, 1));
}

void CardHarness::poke(uint16_t at, uint8_t v) {
  if (!strided_) return device_->write(1, at, 1, v);
  device_->write(1 + (at >> 11), (at & 0x7FF) * 4, 1, v);
}

void CardHarness::pokeBytes(uint16_t at, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) poke(uint16_t(at + i), bytes[i]);
}

std::vector<uint8_t> CardHarness::peekBytes(uint16_t at, size_t n) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = peek(uint16_t(at + i));
  return out;
}

void CardHarness::rearm() { device_->write(0, TQ500_STRIDED_REARM, 1, TQ500_STRIDED_REARM_VALUE); }

void CardHarness::interruptOn() {
  if (strided_) {
    rearm();
    device_->write(0, TQ500_STRIDED_INT_CONTROL, 1, TQ500_STRIDED_INT_ENABLE);
  } else {
    device_->write(0, TQ500_DIRECT_INTCSR, 4, TQ500_DIRECT_INTCSR_ON);
  }
}

void CardHarness::interruptOff() {
  if (strided_) {
    device_->write(0, TQ500_STRIDED_INT_CONTROL, 1, 0);
  } else {
    device_->write(0, TQ500_DIRECT_INTCSR, 4, 0);
  }
}

bool CardHarness::pendingBit() {
  if (strided_) return device_->read(0, TQ500_STRIDED_INT_CONTROL, 1) & TQ500_STRIDED_INT_PENDING;
  return device_->read(0, TQ500_DIRECT_INTCSR, 4) & TQ500_DIRECT_INTCSR_PENDING;
}

void CardHarness::sendCommand(uint8_t command, bool clearLatch) {
  poke(TQ500_DPRAM_COMMAND, command);
  // The latch is cleared only when the command byte reads back as written.
  if (strided_ && clearLatch && peek(TQ500_DPRAM_COMMAND) == command) {
    device_->write(0, TQ500_STRIDED_LATCH_CLEAR, 1, TQ500_STRIDED_LATCH_CLEAR_VALUE);
  }
}

// Interrupt routine and deferred routine in one: line off, answer read, its data copied, the
// interrupt re-armed and let through again.
void CardHarness::service() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // The wait also ends every 20 ms, so an asserted interrupt is looked at even without a fresh
    // signal.
    changed_.wait_for(lock, 20ms, [this] { return signalled_ || stop_; });
    if (stop_) return;
    signalled_ = false;
    // The lock is released during device access, so the interrupt callback, which takes the same
    // mutex, is not held up by it.
    lock.unlock();
    while (device_->interruptAsserted() && pendingBit()) {
      // The card line is switched off before the answer is read and on again after (re-armed on
      // strided), as an interrupt routine would do.
      interruptOff();
      CardEvent e;
      e.code = peek(TQ500_DPRAM_ANSWER);
      if (e.code == CARD_ANS_DEBUG_TEXT) {
        e.length = peek(TQ500_DPRAM_DEBUG_LEN);
        // A length past the limit is kept but leaves data empty; a reply needs between 1 and
        // TQ500_REPLY_MAX bytes.
        if (e.length <= TQ500_DPRAM_DEBUG_TEXT_MAX) {
          auto bytes = peekBytes(TQ500_DPRAM_DEBUG_TEXT, e.length);
          e.data.assign(bytes.begin(), bytes.end());
        }
      } else if (e.code == CARD_ANS_COMMAND_REPLY) {
        e.length = peek16(TQ500_DPRAM_REPLY_LEN);
        if (e.length >= 1 && e.length <= TQ500_REPLY_MAX) {
          auto bytes = peekBytes(TQ500_DPRAM_REPLY_DATA, e.length);
          e.data.assign(bytes.begin(), bytes.end());
        }
      }
      {
        std::lock_guard inner(mutex_);
        events_.push_back(std::move(e));
        changed_.notify_all();
      }
      interruptOn();
    }
    lock.lock();
  }
}

std::optional<CardEvent> CardHarness::next(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [this] { return !events_.empty(); })) return std::nullopt;
  CardEvent e = std::move(events_.front());
  events_.pop_front();
  return e;
}

uint8_t CardHarness::answerOf(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The remaining time is recomputed each round, so skipped debug texts and replies don't
    // stretch the overall timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    auto e = next(left);
    if (!e) return 0;
    if (e->code != CARD_ANS_DEBUG_TEXT && e->code != CARD_ANS_COMMAND_REPLY) return e->code;
  }
}

void CardHarness::drain(std::chrono::milliseconds quiet) {
  // Ends at the first stretch of that length with no event.
  while (next(quiet)) {
  }
}

void CardHarness::skipPowerOn() {
  // Each wait may take up to 10 s; if no event comes, the loop ends and drain still runs.
  for (auto e = next(10s); e && e->code != CARD_ANS_DEBUG_TEXT; e = next(10s)) {
  }
  drain();
}

int CardHarness::interruptsSeen() {
  std::lock_guard lock(mutex_);
  return interrupts_;
}

}  // namespace simtest
