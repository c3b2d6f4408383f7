// A minimal PCI card of either bridge kind for in-process driver tests: its RAM, registers and
// interrupt line, without firmware. The test plays the card: it places answer bytes and reads
// what the driver wrote.
#pragma once
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <vector>

#include "simulation/pci_device.h"

namespace fake {

class Card : public sim::PciDevice {
 public:
  enum class Kind { Direct, Strided };
  // The kind's name in ctest's names and failure messages, not a dump of its bytes.
  friend void PrintTo(Kind kind, std::ostream* os) { *os << (kind == Kind::Strided ? "Strided" : "Direct"); }

  Card(Kind kind, uint16_t deviceId, uint16_t subsystemId, uint8_t identity = 0x11) : kind_(kind), identity_(identity) {
    std::memset(config_, 0, sizeof config_);
    put16(0x00, 0x10B5);
    put16(0x02, deviceId);
    put16(0x2C, 0x10B5);
    put16(0x2E, subsystemId);
    config_[0x3C] = 11;
    if (kind == Kind::Strided) {
      for (unsigned w = 0; w < 5; ++w) res_.memory.push_back({0xF0000000ull + w * 0x10000, w == 0 ? 0x100u : 0x2000u});
    } else {
      res_.memory = {{0xF1000000ull, 0x80}, {0xF1010000ull, 0x2000}, {0xF1020000ull, 0x10}};
    }
    res_.interruptLine = 11;
  }

  // ---- what the test does ----
  void dropWindows(size_t keep) { res_.memory.resize(keep); }
  void setSwitch(uint8_t sw) { switchReg_ = static_cast<uint8_t>(~sw); }
  uint8_t ram(uint16_t a) {
    std::lock_guard lk(m_);
    return ram_[a];
  }
  void setRam(uint16_t a, const std::vector<uint8_t>& bytes) {
    std::lock_guard lk(m_);
    for (size_t i = 0; i < bytes.size(); ++i) ram_[(a + i) & 0x1FFF] = bytes[i];
  }
  // The card answers: the byte goes to 0x1FFE and the PC interrupt is raised.
  void answer(uint8_t code) {
    {
      std::lock_guard lk(m_);
      ram_[0x1FFE] = code;
      pending_ = true;
    }
    notify();
  }
  // The next time the driver writes `command`, the card answers at once, as a fast card would.
  void answerOnCommand(uint8_t command, uint8_t code) {
    std::lock_guard lk(m_);
    autoCommand_ = command;
    autoAnswer_ = code;
    autoArmed_ = true;
  }
  bool interruptEnabled() {
    std::lock_guard lk(m_);
    return enabled_;
  }
  std::vector<uint8_t> commands() {
    std::lock_guard lk(m_);
    return commands_;
  }
  unsigned rearms() { return rearms_; }
  // Called after each write of the driver, outside the card's locks: a test can hold the driver
  // at that point. Set before the driver runs.
  void onWrite(std::function<void(unsigned window, uint32_t offset, uint32_t value)> hook) { writeHook_ = std::move(hook); }

  // ---- PciDevice ----
  void readConfig(uint32_t offset, void* buffer, uint32_t length) const override {
    auto* out = static_cast<uint8_t*>(buffer);
    for (uint32_t i = 0; i < length; ++i) out[i] = offset + i < 256 ? config_[offset + i] : 0xFF;
  }
  const sim::DeviceResources& resources() const override { return res_; }

  uint32_t read(unsigned window, uint32_t offset, unsigned width) override {
    uint32_t v = 0;
    for (unsigned i = 0; i < width; ++i) v |= uint32_t{readByte(window, offset + i)} << (8 * i);
    return v;
  }
  void write(unsigned window, uint32_t offset, unsigned width, uint32_t value) override {
    for (unsigned i = 0; i < width; ++i) writeByte(window, offset + i, static_cast<uint8_t>(value >> (8 * i)));
    if (autoFired_.exchange(false)) answer(autoAnswer_);
    notify();
    if (writeHook_) writeHook_(window, offset, value);
  }
  bool interruptAsserted() const override {
    std::lock_guard lk(m_);
    return pending_ && enabled_;
  }
  void setInterruptHandler(std::function<void()> onAsserted) override {
    std::lock_guard lk(handlerMutex_);
    handler_ = std::move(onAsserted);
  }

  std::atomic<unsigned> byteAccesses{0};

 private:
  bool autoArmed_ = false;
  uint8_t autoCommand_ = 0;
  uint8_t autoAnswer_ = 0;
  std::atomic<bool> autoFired_{false};
  std::function<void(unsigned, uint32_t, uint32_t)> writeHook_;

  void put16(unsigned off, uint16_t v) {
    config_[off] = static_cast<uint8_t>(v);
    config_[off + 1] = static_cast<uint8_t>(v >> 8);
  }
  void notify() {
    if (!interruptAsserted()) return;
    std::lock_guard lk(handlerMutex_);
    if (handler_) handler_();
  }
  // RAM address of a RAM-window byte; -1 for registers.
  int ramAddress(unsigned window, uint32_t offset) const {
    if (kind_ == Kind::Strided) {
      if (window == 0 || offset % 4) return -1;
      return static_cast<int>((window - 1) * 0x800 + offset / 4);
    }
    return window == 1 ? static_cast<int>(offset) : -1;
  }
  uint8_t readByte(unsigned window, uint32_t offset) {
    ++byteAccesses;
    std::lock_guard lk(m_);
    int a = ramAddress(window, offset);
    if (a >= 0) {
      if (a == 0x1FFE) pending_ = false;
      return ram_[a];
    }
    if (kind_ == Kind::Strided && window == 0) {
      if (offset == 1) return identity_;
      if (offset == 2) return static_cast<uint8_t>((enabled_ ? 1 : 0) | (pending_ ? 0x80 : 0));
      return 0;
    }
    if (kind_ == Kind::Direct && window == 0 && offset >= 0x4C && offset < 0x50) {
      uint32_t csr = (enabled_ ? 0x41u : 0u) | (pending_ && enabled_ ? 0x04u : 0u);
      return static_cast<uint8_t>(csr >> (8 * (offset - 0x4C)));
    }
    if (kind_ == Kind::Direct && window == 2 && offset == 0) return switchReg_;
    return 0;
  }
  void writeByte(unsigned window, uint32_t offset, uint8_t v) {
    ++byteAccesses;
    std::lock_guard lk(m_);
    int a = ramAddress(window, offset);
    if (a >= 0) {
      ram_[a] = v;
      if (a == 0x1FFF) {
        commands_.push_back(v);
        if (autoArmed_ && v == autoCommand_) {
          autoArmed_ = false;
          autoFired_ = true;
        }
      }
      return;
    }
    if (kind_ == Kind::Strided && window == 0) {
      if (offset == 2) enabled_ = v & 1;
      if (offset == 4 && v == 4) ++rearms_;
      return;
    }
    if (kind_ == Kind::Direct && window == 0 && offset == 0x4C) enabled_ = (v & 0x41) != 0;
  }

  Kind kind_;
  uint8_t identity_;
  uint8_t switchReg_ = 0xFF;
  uint8_t config_[256];
  sim::DeviceResources res_;
  mutable std::mutex m_;
  std::mutex handlerMutex_;
  std::function<void()> handler_;
  uint8_t ram_[0x2000] = {};
  bool pending_ = false;
  bool enabled_ = false;
  std::vector<uint8_t> commands_;
  std::atomic<unsigned> rearms_{0};
};

}  // namespace fake
