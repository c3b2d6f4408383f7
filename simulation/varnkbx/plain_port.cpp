/*
 * Couples a bus node to a fixed ring buffer. The constructor attaches to the bus and starts
 * receiveLoop. That loop sleeps on listenCv_ until both the port's own gate and the board's
 * interrupt gate are on, then reads frames. It drops frames time-stamped before a gate opened and
 * frames the acceptance filter rejects, and appends the rest under mutex_. The exported calls read
 * and clear the ring from other threads.
 */
#include "simulation/varnkbx/plain_port.h"


#include "platform/clocks.h"
#include "simulation/can_timing.h"
#include "varnkbx.h"

namespace varnkbx {

namespace {

constexpr uint32_t kDefaultBitrate = 125000;
// Code 0 in the low word and mask 0xFFFFFFFF in the high word, the same layout that filter_
// stores.
constexpr uint64_t kAcceptAll = uint64_t{0xFFFFFFFF} << 32;

}  // namespace

void ReceptionGate::set(bool on) {
  // Turning on again while on keeps the earlier moment.
  if (on && !on_.load()) since_.store(uint64_t(platform::queryPerformanceCounter()));
  on_.store(on, std::memory_order_release);
}

PlainPort::PlainPort(const std::string& bus, const ReceptionGate& irqGate)
    : node_(sim::BusNode::attach(bus, kDefaultBitrate)), irqGate_(irqGate) {
  filter_.store(kAcceptAll);
  thread_ = std::thread([this] { receiveLoop(); });
}

// stop_ is set under listenMutex_ so that a loop between checking its predicate and sleeping
// cannot miss the change. interrupt() frees a loop blocked in node_->receive, and join finishes
// before any member is destroyed.
PlainPort::~PlainPort() {
  {
    std::lock_guard lock(listenMutex_);
    stop_.store(true);
  }
  listenCv_.notify_all();
  node_->interrupt();
  thread_.join();
}

void PlainPort::reset() {
  setReception(false);
  clearBuffer();
}

void PlainPort::setReception(bool on) {
  // Read before the gate takes its moment: frames sent before this place went onto the bus before it.
  const uint64_t place = busPlace();
  rxGate_.set(on);
  updateListening(place);
}

void PlainPort::irqChanged(uint64_t placeBefore) { updateListening(placeBefore); }

void PlainPort::updateListening(uint64_t placeBefore) {
  bool stopped = false;
  {
    std::lock_guard lock(listenMutex_);
    const bool on = rxGate_.on() && irqGate_.on();
    // resumeAt_ is set only on the change from off to on. A port that was already listening keeps
    // its read position, so frames it would store are not skipped.
    if (on && !listening_) resumeAt_ = placeBefore;
    stopped = listening_ && !on;
    listening_ = on;
  }
  listenCv_.notify_all();
  if (stopped) node_->interrupt();  // out of its wait on the bus, into the one above
}

void PlainPort::init() {
  reset();
  node_->setBitrate(kDefaultBitrate);
  filter_.store(kAcceptAll);
}

void PlainPort::configure(const PortConfig& config) {
  // A baudIndex from 1 to 8 selects a fixed rate; any other index, 0 for example, derives the rate
  // from the bt0 and bt1 timing bytes.
  const uint32_t rate = config.baudIndex >= 1 && config.baudIndex <= 8
                            ? sim::bitrateFromBaudIndex(config.baudIndex)
                            : sim::bitrateFromBtr(config.bt0, config.bt1);
  node_->setBitrate(rate);
  filter_.store(config.accCode | uint64_t{config.accMask} << 32);
}

bool PlainPort::send(const CanPacket& packet) {
  sim::BusFrame f;
  f.extended = packet.mode != 0;
  f.remote = packet.rtr != 0;
  f.id = packet.id;
  if (f.id > (f.extended ? 0x1FFFFFFFu : 0x7FFu)) return false;
  // A dlc above 8 becomes 8. All eight data bytes are copied whatever the length.
  f.len = packet.dlc > 8 ? 8 : packet.dlc;
  for (int i = 0; i < 8; ++i) f.data[i] = packet.data[i];
  return node_->send(f);
}

size_t PlainPort::waiting() {
  std::lock_guard lock(mutex_);
  return count_;
}

uint16_t PlainPort::receive(CanPacket& packet) {
  std::lock_guard lock(mutex_);
  if (count_ == 0) return VARNKBX_NO_FRAME;
  packet = ring_[head_];
  head_ = (head_ + 1) % kRxBufferFrames;
  --count_;
  // The loss is reported once, with the next frame delivered, and the count is then cleared.
  if (lost_ == 0) return VARNKBX_OK;
  lost_ = 0;
  return VARNKBX_LOST;
}

void PlainPort::clearBuffer() {
  std::lock_guard lock(mutex_);
  head_ = 0;
  count_ = 0;
  lost_ = 0;
}

void PlainPort::clearLost() {
  std::lock_guard lock(mutex_);
  lost_ = 0;
}

uint8_t PlainPort::status() {
  std::lock_guard lock(mutex_);
  // 0x01 means frames are waiting and 0x02 means frames were lost; 0x04 and 0x08 are always set.
  return static_cast<uint8_t>((count_ ? 0x01 : 0) | (lost_ ? 0x02 : 0) | 0x04 | 0x08);
}

uint8_t PlainPort::readRegister(uint8_t reg) {
  std::lock_guard lock(mutex_);
  return registers_[reg % registers_.size()];
}

void PlainPort::writeRegister(uint8_t reg, uint8_t value) {
  std::lock_guard lock(mutex_);
  registers_[reg % registers_.size()] = value;
}

bool PlainPort::accepts(const sim::BusFrame& frame) const {
  const uint64_t f = filter_.load(std::memory_order_relaxed);
  uint8_t code[4], mask[4];
  for (int i = 0; i < 4; ++i) {
    // Byte 0 is the lowest byte of each word, so code[0] holds the low 8 bits of the acceptance
    // code.
    code[i] = static_cast<uint8_t>(f >> (8 * i));
    mask[i] = static_cast<uint8_t>(f >> (32 + 8 * i));
  }
  return sim::sja1000Accepts(code, mask, frame);
}

void PlainPort::receiveLoop() {
  sim::BusFrame frame;
  while (!stop_.load()) {
    {
      std::unique_lock lock(listenMutex_);
      listenCv_.wait(lock, [this] { return listening_ || stop_.load(); });
      if (stop_.load()) return;
      // After the skip, the loss count is discarded, since frames passed over while not listening
      // are not losses.
      if (resumeAt_) {
        node_->skipTo(*resumeAt_);
        node_->takeLost();
        resumeAt_.reset();
      }
    }
    // -1 means no time limit. A false return means an interrupt, so the loop checks stop_ and
    // listening_ again.
    if (!node_->receive(frame, -1)) continue;
    const uint64_t busLost = node_->takeLost();
    // A frame read now but sent before either gate opened fails here, by its time stamp.
    const bool stored = rxGate_.passes(frame.timestampNs) && irqGate_.passes(frame.timestampNs);
    if (!stored || !accepts(frame)) continue;

    CanPacket p{};
    p.timeStamp = frame.timestampNs;
    p.mode = frame.extended ? 1 : 0;
    p.id = frame.id;
    p.rtr = frame.remote ? 1 : 0;
    p.dlc = frame.len;
    for (int i = 0; i < 8; ++i) p.data[i] = frame.data[i];

    std::lock_guard lock(mutex_);
    lost_ += busLost;
    // When the buffer is full, the newest frame is dropped and counted, and the older ones stay.
    if (count_ == kRxBufferFrames) {
      ++lost_;
      continue;
    }
    // The tail slot wraps around: with head_ at 4095 and count_ at 2, the frame goes to (4095 + 2)
    // % 4096 = 1.
    ring_[(head_ + count_) % kRxBufferFrames] = p;
    ++count_;
  }
}

}  // namespace varnkbx
