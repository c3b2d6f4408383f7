// The card's CAN port: an SJA1000-like controller (bit rate, acceptance filter, register file,
// status) on a node of a virtual bus, and the two receive buffers in the RAM that are handed to
// the PC in turn. Every method but the constructor and destructor is called with the card's mutex
// held.
//
// Frames are stored into the buffers as the bus carried them, each with the time it was sent;
// where a frame goes (a buffer, or lost) depends only on which buffers the PC holds, and that
// changes only by the PC's commands. So the frames that came meanwhile are taken off the bus
// before each command (catchUp), and a receiver thread takes them only now and then, to keep the
// bus from running further ahead of the card than it keeps: a sender on the bus need not wake the
// card for every frame, nor a frame wait for the card's thread to be scheduled.
#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "simulation/card/card_core.h"
#include "simulation/virtual_bus.h"

namespace sim::card {

class CanPort {
 public:
  CanPort(CardCore& core, const std::string& busName);  // throws std::runtime_error
  ~CanPort();
  CanPort(const CanPort&) = delete;
  CanPort& operator=(const CanPort&) = delete;

  // Baud code, BT0, BT1 and ACR0..3, AMR0..3 as the RAM holds them. False for an unknown code or
  // timing; the controller then stays as it was.
  bool configure(const uint8_t baud[3], const uint8_t acceptance[8]);
  void setOperating(bool on);      // on only once configured
  bool operating() const { return operating_; }
  uint32_t bitrate() const { return bitrate_; }

  // Puts a frame on the bus; false when the controller is off or the bus refuses it.
  bool transmit(const BusFrame& frame);
  uint8_t txTimeout() const { return txTimeout_; }
  void setTxTimeout(uint8_t v) { txTimeout_ = v; }

  uint8_t readRegister(uint8_t number) const;
  void writeRegister(uint8_t number, uint8_t value);
  uint8_t status() const;          // the controller's status register

  // Receive buffers. handOver answers D1/D2 (D3/D4 with frames lost since the last hand-over) and
  // writes the count byte, or D5 when nothing waits. countOverride replaces the count written.
  uint8_t handOver(std::optional<uint8_t> countOverride);
  void giveBack();                 // the PC is done with the buffer it holds
  void clearReceive();             // drop every record, the lost count and the overrun
  void clearStatus();              // lost count and overrun
  void reset();                    // controller off, buffers empty, flags clear; configuration kept
  void shutDown();                 // as reset, and the configuration is forgotten
  void powerOn();                  // as shutDown, and the registers at their reset values

  unsigned waiting() const { return count_[0] + count_[1]; }
  uint64_t lost() const { return lost_; }

  // Stores what the bus carried for this port since the last look; true when there was any.
  // Before anything that looks at or changes the receive side.
  bool catchUp();

 private:
  void receiverLoop();
  void store(const BusFrame& frame);
  void loseFrames(uint64_t n);

  CardCore& core_;
  std::unique_ptr<BusNode> node_;

  bool configured_ = false;
  bool operating_ = false;
  uint32_t bitrate_ = 0;
  uint8_t acceptCode_[4] = {};
  uint8_t acceptMask_[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  std::array<uint8_t, 128> regs_{};
  bool overrun_ = false;
  uint8_t txTimeout_ = 0;

  unsigned count_[2] = {0, 0};
  int fill_ = 0;          // buffer that takes new frames
  int held_ = -1;         // buffer the PC holds
  int full_ = -1;         // full buffer waiting for the PC, older than fill_
  uint64_t lost_ = 0;     // since the last hand-over

  // A controller that is off hears nothing: its receiver sleeps instead of reading the bus, and
  // the next look passes over what was sent before the controller came on. Also rung when the
  // controller goes off or the port stops.
  std::condition_variable switchedOn_;
  uint64_t onSince_ = 0;  // bus place at the moment the controller came on
  bool skipPending_ = false;  // what came before onSince_ has not been passed over yet

  std::atomic<bool> stop_{false};
  std::thread receiver_;  // last: started when everything else exists
};

}  // namespace sim::card
