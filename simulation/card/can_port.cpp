/*
 * Simulates one SJA1000-style CAN channel of a card: its registers, its configuration and two
 * receive buffers, A and B, in the card's RAM. A receiver thread sleeps until the port operates.
 * It then pulls frames from the bus node, filters them with the acceptance code and mask, and
 * writes records into the filling buffer. The PC side takes buffers with handOver and returns them
 * with giveBack. The receiver takes core_.mutex itself; the other methods take no lock and so rely
 * on being called with it held.
 */
#include "simulation/card/can_port.h"

#include <algorithm>
#include <iterator>

#include "card_layout.h"
#include "simulation/can_timing.h"
#include "simulation/card/card_frame.h"

namespace sim::card {
namespace {

constexpr uint8_t kRegMode = 0, kRegCommand = 1, kRegStatus = 2, kRegBtr0 = 6, kRegBtr1 = 7;
constexpr uint8_t kRegAcr0 = 16, kRegAmr0 = 20, kRegClockDivider = 31;
constexpr uint8_t kModeReset = 0x01;
constexpr uint8_t kCmdClearOverrun = 0x08;
// The status always reports the transmit buffer free and transmission complete (bits 2 and 3),
// because a send finishes within the call.
constexpr uint8_t kStatusRxWaiting = 0x01, kStatusOverrun = 0x02, kStatusTxIdle = 0x0C;

struct BaudEntry {
  uint8_t code;
  uint32_t bitrate;
  uint8_t btr0, btr1;  // the timing a 16 MHz controller uses for it
};
// For example, for 125K, bitrateFromBtr turns BT0 0x03 and BT1 0x1C back into 125000: the
// prescaler is 2*(3+1)=8, a bit has 1+13+2=16 quanta, and 16 MHz/128 is 125000.
constexpr BaudEntry kBauds[] = {
    {CARD_BAUD_10K, 10000, 0x31, 0x1C},   {CARD_BAUD_20K, 20000, 0x18, 0x1C},
    {CARD_BAUD_50K, 50000, 0x09, 0x1C},   {CARD_BAUD_125K, 125000, 0x03, 0x1C},
    {CARD_BAUD_250K, 250000, 0x01, 0x1C}, {CARD_BAUD_500K, 500000, 0x00, 0x1C},
    {CARD_BAUD_800K, 800000, 0x00, 0x16}, {CARD_BAUD_1000K, 1000000, 0x00, 0x14},
};

// Buffer index 0 is buffer A, and index 1 is buffer B.
constexpr uint32_t bufferBase(int b) { return b ? TQ500_DPRAM_RX_BUFFER_B : TQ500_DPRAM_RX_BUFFER_A; }

// While frames come, the receiver takes them this often; the bus keeps some 8,000 frames, over a
// third of a second at the highest rate.
constexpr auto kReceiverPeriod = std::chrono::milliseconds(20);

}  // namespace

// powerOn runs before the thread starts, so the thread first sees a port that is off and sleeps on
// switchedOn_.
CanPort::CanPort(CardCore& core, const std::string& busName) : core_(core) {
  node_ = BusNode::attach(busName);
  powerOn();
  receiver_ = std::thread([this] { receiverLoop(); });
}

// stop_ is set under the mutex so that the receiver's predicates see it. The notify wakes the
// receiver from switchedOn_, and interrupt() wakes it from a wait on the bus; only then is the
// thread joined.
CanPort::~CanPort() {
  {
    std::lock_guard lock(core_.mutex);
    stop_ = true;
  }
  switchedOn_.notify_all();
  node_->interrupt();
  receiver_.join();
}

// Asleep on the bus while it is quiet; while frames come, awake only every kReceiverPeriod, for
// the PC's commands take them as they come.
void CanPort::receiverLoop() {
  nameCardThread("card can rx");
  for (;;) {
    {
      std::unique_lock lock(core_.mutex);
      if (!operating_ && !stop_) switchedOn_.wait(lock, [this] { return operating_ || stop_; });
      if (stop_) return;
      // When frames came, the thread waits one period unless the port is switched off or stopping,
      // then looks again. The wait releases the mutex, so the PC's commands run in the meantime.
      if (catchUp()) {
        switchedOn_.wait_for(lock, kReceiverPeriod, [this] { return !operating_ || stop_; });
        continue;
      }
    }
    // This wait runs outside the lock and lasts until a frame arrives or interrupt() wakes it.
    node_->waitForFrame(-1);
  }
}

bool CanPort::catchUp() {
  if (!operating_) return false;
  // Once after each switch-on, the node jumps to the position taken then, and the lost count from
  // that jump is dropped, so older traffic is neither delivered nor reported as overrun.
  if (skipPending_) {
    node_->skipTo(onSince_);
    node_->takeLost();
    skipPending_ = false;
  }
  bool any = false;
  BusFrame frame;
  for (;;) {
    const bool got = node_->receive(frame, 0);
    // Lost frames are counted after every receive, including the last one that found nothing, and
    // they set the overrun status.
    if (const uint64_t missed = node_->takeLost()) loseFrames(missed);
    if (!got) return any;
    any = true;
    // A frame the filter rejects still makes the result true, so the receiver keeps its periodic
    // pace.
    if (sja1000Accepts(acceptCode_, acceptMask_, frame)) store(frame);
  }
}

void CanPort::loseFrames(uint64_t n) {
  lost_ += n;
  overrun_ = true;
}

void CanPort::store(const BusFrame& frame) {
  // When the filling buffer is full, filling switches to the other buffer only if that one is
  // empty and neither held by the PC nor waiting as full. Otherwise this frame is dropped and
  // counted as lost.
  if (count_[fill_] >= TQ500_RX_RECORDS_PER_BUFFER) {
    const int other = 1 - fill_;
    if (other == held_ || other == full_ || count_[other] != 0) {
      loseFrames(1);
      return;
    }
    full_ = fill_;
    fill_ = other;
  }
  // Stamped with the time the frame was on the bus (the sender's monotonic clock, as ours).
  const Clock::time_point at{std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(frame.timestampNs))};
  const auto record = encodeRxRecord(frame, core_.timestamp(at));
  // For example, the fourth record (count 3) goes to the buffer base plus 3 times
  // TQ500_RX_RECORD_SIZE.
  core_.ram.copyIn(bufferBase(fill_) + TQ500_RX_RECORD_SIZE * count_[fill_], record.data(), record.size());
  ++count_[fill_];
}

// The buffer is chosen in this order: the one already full; else the filling one if it has frames;
// else, with an ordered count, the filling one even when it is empty; otherwise the answer is
// "empty". The answer tells A or B and whether frames were lost since the last handover, and it
// resets that lost count.
uint8_t CanPort::handOver(std::optional<uint8_t> countOverride) {
  giveBack();  // a new request means the PC is done with the old buffer
  int b;
  if (full_ >= 0) {
    b = full_;
    full_ = -1;
  } else if (count_[fill_] > 0) {
    b = fill_;
    // The other buffer is empty here: giveBack just zeroed the held one, and none was waiting as
    // full.
    fill_ = 1 - fill_;
  } else if (countOverride) {
    b = fill_;  // an ordered count hands over a buffer even when nothing waits
    fill_ = 1 - fill_;
  } else {
    return CARD_ANS_RX_EMPTY;
  }
  held_ = b;
  core_.ram.setByte(b ? TQ500_DPRAM_RX_COUNT_B : TQ500_DPRAM_RX_COUNT_A,
                    countOverride ? *countOverride : uint8_t(count_[b]));
  const bool lost = lost_ != 0;
  lost_ = 0;
  if (b == 0) return lost ? CARD_ANS_RX_BUFFER_A_OVERRUN : CARD_ANS_RX_BUFFER_A;
  return lost ? CARD_ANS_RX_BUFFER_B_OVERRUN : CARD_ANS_RX_BUFFER_B;
}

void CanPort::giveBack() {
  if (held_ < 0) return;
  // Zeroing the count lets store fill this buffer again.
  count_[held_] = 0;
  held_ = -1;
}

void CanPort::clearReceive() {
  count_[0] = count_[1] = 0;
  fill_ = 0;
  held_ = full_ = -1;
  clearStatus();
}

void CanPort::clearStatus() {
  lost_ = 0;
  overrun_ = false;
}

bool CanPort::configure(const uint8_t baud[3], const uint8_t acceptance[8]) {
  uint32_t rate = 0;
  uint8_t btr0 = baud[1], btr1 = baud[2];
  // User timing takes the rate from the given BT0/BT1. A named code ignores baud[1] and baud[2]
  // and uses the table's timing. An unknown code leaves the rate at 0 and is refused before any
  // state changes.
  if (baud[0] == CARD_BAUD_USER) {
    rate = bitrateFromBtr(btr0, btr1);
  } else {
    for (const auto& e : kBauds) {
      if (e.code == baud[0]) {
        rate = e.bitrate;
        btr0 = e.btr0;
        btr1 = e.btr1;
      }
    }
  }
  if (rate == 0) return false;
  bitrate_ = rate;
  regs_[kRegBtr0] = btr0;
  regs_[kRegBtr1] = btr1;
  for (int i = 0; i < 4; ++i) {
    // acceptance[0..3] is the code and acceptance[4..7] the mask. The registers keep them for the
    // PC's reads, and the arrays for filtering.
    acceptCode_[i] = regs_[kRegAcr0 + i] = acceptance[i];
    acceptMask_[i] = regs_[kRegAmr0 + i] = acceptance[4 + i];
  }
  configured_ = true;
  setOperating(true);
  return true;
}

void CanPort::setOperating(bool on) {
  const bool was = operating_;
  // A port that was never configured stays off, even when asked to switch on.
  operating_ = on && configured_;
  if (operating_ && !was) {
    // catchUp skips the node to this position on its next run, so only frames from switch-on
    // onward are received.
    onSince_ = node_->nextPlace();
    skipPending_ = true;
    switchedOn_.notify_all();
  }
  if (was && !operating_) {
    node_->interrupt();  // out of its wait on the bus, into the one above
    switchedOn_.notify_all();
  }
  regs_[kRegMode] = uint8_t((regs_[kRegMode] & ~kModeReset) | (operating_ ? 0 : kModeReset));
  // The node runs at rate 0 while the port is off; while on, it hears only frames at bitrate_.
  node_->setBitrate(operating_ ? bitrate_ : 0);
}

bool CanPort::transmit(const BusFrame& frame) {
  if (!operating_) return false;
  const bool sent = node_->send(frame);
  txTimeout_ = sent ? 0 : 1;
  return sent;
}

uint8_t CanPort::status() const {
  // For example, with overrun set and a frame waiting, the status is 0x0C|0x02|0x01 = 0x0F.
  return uint8_t(kStatusTxIdle | (overrun_ ? kStatusOverrun : 0) | (waiting() ? kStatusRxWaiting : 0));
}

uint8_t CanPort::readRegister(uint8_t n) const {
  if (n >= regs_.size()) return 0;
  switch (n) {
    case kRegCommand: return 0xFF;  // write-only
    case kRegStatus: return status();
    default: return regs_[n];
  }
}

void CanPort::writeRegister(uint8_t n, uint8_t v) {
  if (n >= regs_.size()) return;
  switch (n) {
    // Only the reset bit of a mode write acts: clearing it switches the port on (if it is
    // configured), and setting it switches the port off. setOperating rebuilds the stored mode
    // byte.
    case kRegMode: setOperating(!(v & kModeReset)); break;
    case kRegCommand:
      if (v & kCmdClearOverrun) overrun_ = false;
      break;
    case kRegStatus: break;  // read-only
    case kRegBtr0:
    case kRegBtr1:
      regs_[n] = v;
      // While the port operates, the new rate applies to the node at once; while it is off, the
      // rate waits for the next switch-on.
      if (const uint32_t rate = bitrateFromBtr(regs_[kRegBtr0], regs_[kRegBtr1])) {
        bitrate_ = rate;
        if (operating_) node_->setBitrate(rate);
      }
      break;
    default:
      regs_[n] = v;
      // Writing ACR or AMR directly changes the filter that catchUp applies.
      if (n >= kRegAcr0 && n < kRegAcr0 + 4) acceptCode_[n - kRegAcr0] = v;
      if (n >= kRegAmr0 && n < kRegAmr0 + 4) acceptMask_[n - kRegAmr0] = v;
      break;
  }
}

void CanPort::reset() {
  setOperating(false);
  clearReceive();
  txTimeout_ = 0;
}

void CanPort::shutDown() {
  // Clearing configured_ means the port stays off until configure succeeds again.
  configured_ = false;
  reset();
}

void CanPort::powerOn() {
  shutDown();
  node_->setBitrate(0);  // hears nothing until configured
  bitrate_ = 0;
  std::fill(std::begin(acceptCode_), std::end(acceptCode_), 0x00);
  std::fill(std::begin(acceptMask_), std::end(acceptMask_), 0xFF);
  regs_ = {};
  regs_[kRegMode] = kModeReset;
  regs_[kRegClockDivider] = 0x88;  // PeliCAN, clock output off
  regs_[8] = 0x1A;                 // output control
  regs_[14] = 96;                  // error warning limit
}

}  // namespace sim::card
