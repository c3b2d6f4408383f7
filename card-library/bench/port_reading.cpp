#include "port_reading.h"

#include <algorithm>
#include <chrono>

#include "card_layout.h"
#include "platform/clocks.h"
#include "simulation/varnkbx/plain_port.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Files the number each frame carries: the whole of it in 8 data bytes, or its low 11 bits in the
// identifier of a frame without data. Those 11 bits name one frame among those sent since the last
// one read while fewer than 2048 were; beyond that, the nearest number ahead (so a run of more than
// 1023 lost frames then counts as frames out of order).
class Sequence {
 public:
  Sequence(ReceiveCounts& t, uint64_t offered, bool eightBytes, const std::atomic<uint64_t>& sent)
      : t_(t), offered_(offered), eightBytes_(eightBytes), sent_(sent) {}

  void frame(const CanPacket& p) {
    if (eightBytes_ ? (p.dlc != 8 || p.mode != 0) : (p.dlc != 0 || p.mode != 0 || p.id > 0x7FF)) {
      ++t_.malformed;
      return;
    }
    uint64_t seq = 0;
    if (eightBytes_) {
      for (int b = 0; b < 8; ++b) seq |= uint64_t{p.data[b]} << (8 * b);
    } else {
      const uint64_t ahead = (p.id - expect_) & 0x7FF;
      const uint64_t sent = sent_.load(std::memory_order_relaxed);
      const bool onlyOne = sent > expect_ && sent - expect_ <= 0x800;
      if (onlyOne ? expect_ + ahead >= sent : ahead >= 1024) {  // behind the last one
        ++t_.received;
        ++t_.outOfOrder;
        return;
      }
      seq = expect_ + ahead;
    }
    if (seq >= offered_) {
      ++t_.malformed;
      return;
    }
    ++t_.received;
    if (seq < expect_) {
      ++t_.outOfOrder;
    } else {
      t_.lost += seq - expect_;
      expect_ = seq + 1;
    }
  }
  bool complete() const { return expect_ >= offered_; }
  // The number of the frame after the last one read.
  uint64_t next() const { return expect_; }
  // The frames after the last one received never came either.
  void end() { t_.lost += offered_ - expect_; }

 private:
  ReceiveCounts& t_;
  uint64_t offered_;
  bool eightBytes_;
  const std::atomic<uint64_t>& sent_;
  uint64_t expect_ = 0;
};

}  // namespace

BufferLimits cardLimits(double rate) {
  const double oneBuffer = TQ500_RX_RECORDS_PER_BUFFER / rate * 1000;
  return {TQ500_RX_RECORDS_PER_BUFFER, 2 * TQ500_RX_RECORDS_PER_BUFFER, oneBuffer, 2 * oneBuffer};
}

BufferLimits plainLimits(double rate) {
  const double buffer = double(varnkbx::kRxBufferFrames) / rate * 1000;
  return {varnkbx::kRxBufferFrames, varnkbx::kRxBufferFrames, buffer, buffer};
}

void readPort(const PortCalls& calls, uint8_t board, uint8_t port, ReceiveTally& shared, uint64_t offered,
              bool eightBytes, const BufferLimits& limits, const std::atomic<uint64_t>& sentSoFar) {
  ReceiveCounts& t = shared.counts;
  Sequence sequence(t, offered, eightBytes, sentSoFar);
  Clock::time_point lastFrame = Clock::now(), lastLook{};
  // Frames sent after the last one read, which the port's buffers hold meanwhile: with one of a
  // card's buffers held up to the end of the reading, else up to the hand-over of the next (which
  // lies within the next count). A frame can only be lost after it was sent, and the lag goes on
  // growing until the reader reads again, so a loss the buffers caused is always preceded by a
  // lag beyond them measured after its first frame was sent.
  uint64_t sentWhenBehind = 0;
  const auto behindBy = [&](uint64_t fit) {
    const uint64_t sent = sentSoFar.load(std::memory_order_relaxed), next = sequence.next();
    const uint64_t lag = sent > next ? sent - next : 0;
    t.mostBehind = std::max(t.mostBehind, lag);
    if (lag > fit) {
      ++t.behind;
      sentWhenBehind = sent;
    }
  };
  for (;;) {
    const auto look = Clock::now();
    const uint16_t waiting = calls.count(board, port);
    const auto counted = Clock::now();
    t.longestRequestMs = std::max(t.longestRequestMs, ms(counted - look));
    if (lastLook != Clock::time_point{}) {
      // The card hands a buffer over within the count request: from the start of the last look to
      // the end of this count lies every moment the card may have waited for this hand-over.
      const double apart = ms(counted - lastLook);
      t.longestApartMs = std::max(t.longestApartMs, apart);
      if (apart > limits.apartMs) ++t.apartTooLong;
      behindBy(limits.apartFrames);
    }
    lastLook = look;
    for (uint16_t i = 0; i < waiting; ++i) {
      CanPacket p{};
      const auto asked = Clock::now();
      const uint16_t r = calls.receive(board, port, &p);
      t.longestRequestMs = std::max(t.longestRequestMs, ms(Clock::now() - asked));
      if (r == 0 || r == 22) {
        if (r == 22) ++t.result22;
        lastFrame = Clock::now();
        const uint64_t lostBefore = t.lost, firstMissing = sequence.next();
        sequence.frame(p);
        if (t.lost > lostBefore && sentWhenBehind <= firstMissing) t.lostUnexplained += t.lost - lostBefore;
      } else if (r == 21) {
        ++t.empty;
      } else if (r == 23) {
        ++t.result23;
      } else {
        ++t.otherResults;
      }
    }
    // A card's buffer goes back with its last record; a count of 0 fetched none.
    const double held = waiting ? ms(Clock::now() - look) : 0;
    t.longestHeldMs = std::max(t.longestHeldMs, held);
    if (held > limits.heldMs) ++t.heldTooLong;
    if (waiting) behindBy(limits.heldFrames);
    if (shared.offeringDone.load(std::memory_order_acquire) &&
        (sequence.complete() || std::chrono::duration<double>(Clock::now() - lastFrame).count() > 0.5))
      break;
    if (waiting == 0) {
      ++t.idlePolls;
      const auto pause = Clock::now();
      platform::sleepMs(1);
      t.longestPauseMs = std::max(t.longestPauseMs, ms(Clock::now() - pause));
    }
  }
  sequence.end();
}

}  // namespace bench
