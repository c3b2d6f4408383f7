// A test stand-in for the driver's lowest layer: reaches a simulated card's RAM through window 1
// by the rule of its bridge kind, switches the card interrupt, writes commands and, like an
// interrupt routine and its deferred routine, takes every answer (with its debug text or reply).
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "card_layout.h"
#include "simulation/sim_card.h"

namespace simtest {

using namespace std::chrono_literals;

struct CardEvent {
  uint8_t code = 0;
  std::string data;  // F8: the text (length byte at most 100), F9: the reply
  uint16_t length = 0;
};

class CardHarness {
 public:
  // serviced = false: nobody takes the answers; the test works the registers itself.
  explicit CardHarness(const sim::CardConfig& config, bool serviced = true);
  ~CardHarness();
  CardHarness(const CardHarness&) = delete;
  CardHarness& operator=(const CardHarness&) = delete;

  sim::PciDevice& device() { return *device_; }
  bool strided() const { return strided_; }

  uint8_t peek(uint16_t at);
  void poke(uint16_t at, uint8_t v);
  uint16_t peek16(uint16_t at) { return uint16_t(peek(at) | peek(at + 1) << 8); }
  uint32_t peek32(uint16_t at) { return uint32_t(peek16(at)) | uint32_t(peek16(at + 2)) << 16; }
  void poke16(uint16_t at, uint16_t v) {
    poke(at, uint8_t(v));
    poke(at + 1, uint8_t(v >> 8));
  }
  void poke32(uint16_t at, uint32_t v) {
    poke16(at, uint16_t(v));
    poke16(at + 2, uint16_t(v >> 16));
  }
  void pokeBytes(uint16_t at, const std::vector<uint8_t>& bytes);
  std::vector<uint8_t> peekBytes(uint16_t at, size_t n);

  void interruptOn();   // strided: re-arm first
  void interruptOff();
  void rearm();         // strided only
  bool pendingBit();    // the bridge's pending bit as the driver reads it
  // Writes the command byte; strided: reads it back and clears the command latch.
  void sendCommand(uint8_t command, bool clearLatch = true);

  // Next answer taken by the service thread.
  std::optional<CardEvent> next(std::chrono::milliseconds timeout = 2000ms);
  // Next answer other than a debug text or a reply; 0 when none came in time.
  uint8_t answerOf(std::chrono::milliseconds timeout = 2000ms);
  uint8_t command(uint8_t c, std::chrono::milliseconds timeout = 2000ms) {
    sendCommand(c);
    return answerOf(timeout);
  }
  // Drops everything taken so far, after the card has been quiet for a moment.
  void drain(std::chrono::milliseconds quiet = 50ms);
  // Waits for the text every card says when it has powered up, then drains: a quiet moment alone
  // can pass before a loaded machine lets the card speak at all.
  void skipPowerOn();
  int interruptsSeen();

 private:
  void service();

  std::unique_ptr<sim::PciDevice> device_;
  bool strided_;
  bool serviced_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool signalled_ = false;
  bool stop_ = false;
  int interrupts_ = 0;
  std::deque<CardEvent> events_;
  std::thread thread_;
};

}  // namespace simtest
