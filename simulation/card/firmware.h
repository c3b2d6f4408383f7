// The stand-in of the card's firmware: takes the command the PC writes at
// the top of the RAM, does it and answers one byte below; sends debug texts, command replies and
// user-interrupt codes of its own; runs the CAN port, the cyclic table and the loader. The PC's
// accesses are served on the PC's thread, timed work on the card's own thread.
#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "simulation/card/can_port.h"
#include "simulation/card/card_core.h"
#include "simulation/card/cyclic_table.h"
#include "simulation/card/image_store.h"
#include "simulation/card/loader.h"
#include "simulation/card/pci_identity.h"
#include "simulation/card/test_knobs.h"

namespace sim::card {

class Firmware {
 public:
  // raiseLine is called, without the card's mutex, whenever a posted answer asserts the PC's line.
  // answersAtOnce: see CardConfig.
  Firmware(CardCore& core, const CardIdentity& id, const std::string& busName,
           const std::filesystem::path& stateDir, bool answersAtOnce, std::function<void()> raiseLine);
  ~Firmware();
  Firmware(const Firmware&) = delete;
  Firmware& operator=(const Firmware&) = delete;

  // What a PC access asks of the processor, done at once on the PC's thread with the card's mutex
  // held, as a device model's access callback runs on the accessing processor. The caller raises
  // the line and notifies core.wake, both without the mutex, as the outcome says.
  struct AccessOutcome {
    bool lineAsserted = false;
    bool wakeProcessor = false;
  };
  AccessOutcome serviceAccess();

  // As the power coming back, with the card's mutex held: what the PC, the bus and the test
  // controls set is forgotten and the stored firmware read again, or with `factoryFirmware` its
  // file removed first, so that the factory's firmware starts. The caller wakes the processor.
  void powerOn(bool factoryFirmware);

  // Test control; each takes the card's mutex.
  void silentFor(unsigned commands);
  void answerWith(uint8_t code);
  void followAnswerWith(uint8_t code);
  void lateBy(unsigned ms);
  void reportRecords(uint8_t count);
  void setStatusPair(std::optional<std::pair<uint8_t, uint8_t>> pair);
  void emitDebugText(const std::string& bytes);
  void emitAnswer(uint8_t code);
  void emitReply(const std::string& bytes, uint16_t lengthField);
  void setTxTimeoutFlag(uint8_t value);
  void setRestartTime(unsigned ms);
  void loseCommandWrites(unsigned writes);
  void clearKnobs();
  std::vector<uint8_t> commandLog();
  std::string modeName();

 private:
  enum class Mode { Firmware, Loader, Restarting };

  void run();
  bool step(Clock::time_point now);
  std::optional<Clock::time_point> nextWork() const;
  void handle(uint8_t command, Clock::time_point now);
  std::optional<uint8_t> inFirmware(uint8_t command, Clock::time_point now);
  std::optional<uint8_t> inLoader(uint8_t command, Clock::time_point now);
  std::optional<uint8_t> cyclicCommand(uint8_t command, Clock::time_point now);
  uint8_t setDateTime();
  void userCommand(Clock::time_point now);
  void beginRestart(Clock::time_point at);
  void finishRestart(bool answer);
  void enterLoader();
  void startFirmware();
  void debugText(const std::string& text);  // the card's own texts, while system messages are on
  bool pump(Clock::time_point now);
  void post(const Message& m);
  std::string statusText() const;
  std::string timeText(Clock::time_point now) const;
  void syncTxFlag();
  void wake() { core_.wake.notify_all(); }  // after ringing core_.bell with the mutex held

  CardCore& core_;
  const bool answersAtOnce_;
  std::string edition_;
  std::function<void()> raiseLine_;
  ImageStore store_;
  Loader loader_;
  CanPort can_;
  CyclicTable cyclic_;
  TestKnobs knobs_;

  Mode mode_ = Mode::Firmware;
  bool userProgram_ = true;
  bool systemMessages_ = true;
  std::optional<tq500::CardDateTime> date_;
  std::optional<Clock::time_point> restartAt_;
  Clock::time_point answerDue_{};
  uint8_t shownTxFlag_ = 0;
  uint64_t dateSetAt_ = 0;  // card time of the last date setting
  bool asleep_ = false;     // the processor's thread waits, until sleepUntil_ if set
  std::optional<Clock::time_point> sleepUntil_;

  std::thread thread_;  // last
};

}  // namespace sim::card
