/*
 * Emulates the card's processor. Commands the PC writes into the dual-ported RAM are dispatched by
 * mode (firmware, loader, restarting), and their answer codes, debug texts and replies are queued
 * in core_.outbox with a due time. pump posts a queued message into the RAM only once the PC has
 * read the previous answer, so the RAM's unread flag paces the outbox. step is the single round of
 * work. It runs on the PC's thread through serviceAccess and on the card's own thread in run, in
 * both cases under core_.mutex. The test-control methods set knobs_, and handle consumes several
 * of them after one command.
 */
#include "simulation/card/firmware.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "card_layout.h"
#include "simulation/card/card_frame.h"
#include "platform/hand_off.h"
#include "simulation/card/user_commands.h"

namespace sim::card {
namespace {

// A command reply takes the firmware a moment.
constexpr auto kReplyDelay = std::chrono::milliseconds(2);

}  // namespace

// Members are built in declaration order, so store_ has loaded the file before loader_ receives
// it. thread_ is declared last, so run starts only after every other member exists.
Firmware::Firmware(CardCore& core, const CardIdentity& id, const std::string& busName,
                   const std::filesystem::path& stateDir, bool answersAtOnce, std::function<void()> raiseLine)
    : core_(core),
      answersAtOnce_(answersAtOnce),
      edition_(id.editionName),
      raiseLine_(std::move(raiseLine)),
      store_(stateDir / "firmware.img", factoryFirmwareInfo(id.editionName)),
      loader_(store_, id.kindTag),
      can_(core, busName) {
  // finishRestart queues its start text into core_.outbox, which is shared under the card's mutex.
  std::lock_guard lock(core_.mutex);
  // With false, no mode answer is queued at power-on; only the start text is queued.
  finishRestart(false);  // power-on
  thread_ = std::thread([this] { run(); });
}

void Firmware::powerOn(bool factoryFirmware) {
  knobs_.clear();
  if (factoryFirmware) {
    std::error_code ignored;
    // The error code keeps a missing file from throwing. load then finds no file and falls back to
    // the factory description.
    std::filesystem::remove(store_.file(), ignored);
  }
  store_.load();
  // Any download in progress is dropped, and finishRestart below judges the file just read again.
  loader_.abandon();
  can_.powerOn();
  cyclic_.clear();
  answerDue_ = {};
  shownTxFlag_ = 0;
  dateSetAt_ = 0;
  finishRestart(false);
}

Firmware::~Firmware() {
  {
    std::lock_guard lock(core_.mutex);
    // stopping is set and the bell rung under the mutex, so run either sees the flag before it
    // waits or is woken by the ring. The notify then happens without the mutex, as wake expects.
    core_.stopping = true;
    core_.bell.ring();
  }
  wake();
  // The join follows the wake; otherwise run could stay asleep until its next timed work, or
  // indefinitely if none is due.
  thread_.join();
}

// ---- the processor's loop ----------------------------------------------------------------------

void Firmware::run() {
  nameCardThread("card firmware");
  // The thread holds the mutex at all times except while it waits or calls raiseLine_.
  std::unique_lock lock(core_.mutex);
  // The PC's accesses are served on the PC's own thread (serviceAccess); this thread does the
  // card's timed work and what the test controls and the CAN side leave, and sleeps in between.
  while (!core_.stopping) {
    // When a posted answer asserted the line, raiseLine_ runs with the mutex released, as the
    // constructor requires. Another round then follows at once, because more work may already be
    // due.
    if (step(Clock::now())) {
      lock.unlock();
      raiseLine_();
      lock.lock();
      continue;
    }
    if (core_.commandPending) continue;
    // The ring count is taken before the wake time is computed, so a ring from the PC's thread
    // after this point ends the wait instead of being missed.
    const uint32_t seen = core_.bell.rings();
    // sleepUntil_ and asleep_ are left for serviceAccess, which compares its own next work with
    // them to decide whether this thread must be woken.
    sleepUntil_ = nextWork();
    asleep_ = true;
    // A null deadline means the thread waits for a ring only.
    platform::waitForRing(lock, core_.wake, core_.bell, seen, std::chrono::nanoseconds(0),
                          sleepUntil_ ? &*sleepUntil_ : nullptr);
    asleep_ = false;
  }
}

Firmware::AccessOutcome Firmware::serviceAccess() {
  AccessOutcome out;
  // Once the destructor has set stopping, an access does nothing and asks the caller for nothing.
  if (core_.stopping) return out;
  // This is the same round the card's thread runs, so a pending PC command is handled before the
  // access returns.
  out.lineAsserted = step(Clock::now());
  // The access may have given the processor timed work (a late answer, a restart, a cyclic
  // frame) earlier than it sleeps to.
  if (asleep_) {
    const auto next = nextWork();
    // Example: the thread sleeps until 50 ms from now, and a late answer is now due in 2 ms. next
    // is earlier, so the bell is rung and the caller notifies core.wake. An equal or later time
    // leaves the thread asleep.
    if (next && (!sleepUntil_ || *next < *sleepUntil_)) {
      core_.bell.ring();
      out.wakeProcessor = true;
    }
  }
  return out;
}

// One round of the processor's work: the PC's command, a restart that is over, cyclic frames
// that are due, and posting what waits. True when the PC's line is asserted afterwards.
bool Firmware::step(Clock::time_point now) {
  if (core_.commandPending) {
    // The flag is cleared first, so a later round does not handle the same command byte again.
    core_.commandPending = false;
    handle(core_.ram.command(), now);
  }
  // A restart that is due ends here. The mode answer it queues may be posted by pump later in this
  // same round.
  if (restartAt_ && now >= *restartAt_) finishRestart(true);
  // Cyclic frames go out only in firmware mode. The restart and loader paths also empty the table.
  if (mode_ == Mode::Firmware) {
    for (const BusFrame& f : cyclic_.due(now)) can_.transmit(f);
    // The flag is mirrored after the transmits, so the RAM shows the port's flag as it stands
    // after them.
    syncTxFlag();
  }
  return pump(now);
}

// Returns the earliest of three times: the outbox's next due message, a pending restart end and,
// in firmware mode, the next cyclic frame. It is empty when none is pending, and run then waits
// for a ring only.
std::optional<Clock::time_point> Firmware::nextWork() const {
  std::optional<Clock::time_point> next = core_.outbox.nextDue();
  auto consider = [&next](std::optional<Clock::time_point> t) {
    if (t && (!next || *t < *next)) next = t;
  };
  consider(restartAt_);
  if (mode_ == Mode::Firmware) consider(cyclic_.nextDue());
  return next;
}

// Posts what waits while the PC has read the previous answer. Texts and replies also wait for the
// PC's interrupt to be let through again, so that a text is not overwritten while the PC copies it.
bool Firmware::pump(Clock::time_point now) {
  bool asserted = false;
  // post sets the unread flag through postAnswer, so at most one message is posted per call. The
  // next one waits until the PC reads the answer byte, which pcRead acknowledges.
  while (!core_.ram.answerUnread()) {
    auto m = core_.outbox.take(now, core_.bridge->interruptEnabled());
    if (!m) break;
    post(*m);
    // The result is the bridge's line state after the posting, not merely whether a message was
    // posted.
    asserted = core_.bridge->lineAsserted();
  }
  return asserted;
}

void Firmware::post(const Message& m) {
  Dpram& ram = core_.ram;
  if (m.kind == Message::Kind::DebugText) {
    // A debug text's length is one byte and its text is cut to the text area. The length field is
    // written as the message carries it, separately from the number of bytes copied.
    ram.setByte(TQ500_DPRAM_DEBUG_LEN, uint8_t(m.lengthField));
    ram.copyIn(TQ500_DPRAM_DEBUG_TEXT, m.data.data(), std::min<size_t>(m.data.size(), TQ500_DPRAM_DEBUG_TEXT_MAX));
  } else if (m.kind == Message::Kind::Reply) {
    // A reply's length is a word, and its data is cut to the reply area.
    ram.setWord(TQ500_DPRAM_REPLY_LEN, m.lengthField);
    ram.copyIn(TQ500_DPRAM_REPLY_DATA, m.data.data(), std::min<size_t>(m.data.size(), TQ500_REPLY_MAX));
  }
  // The answer code goes last, after the payload, so the unread flag is set only when the text or
  // reply is already in place. The bridge is told afterwards.
  ram.postAnswer(m.code);
  core_.bridge->answerPosted();
}

void Firmware::handle(uint8_t command, Clock::time_point now) {
  can_.catchUp();  // what the bus carried until the PC's command, in the buffers it finds
  // Commands swallowed by silentFor are logged too, up to kLogCapacity entries. Later commands are
  // not logged.
  if (knobs_.log.size() < TestKnobs::kLogCapacity) knobs_.log.push_back(command);
  // Example: silentFor(2) leaves the next two commands unanswered and unchanged in effect, and the
  // third is handled normally.
  if (knobs_.silent) {
    --knobs_.silent;
    return;
  }
  // lateBy's delay applies to this one command only and is then reset. With no delay the answer is
  // due now.
  answerDue_ = now + std::chrono::milliseconds(knobs_.lateMs);
  knobs_.lateMs = 0;

  std::optional<uint8_t> answer;
  switch (mode_) {
    case Mode::Firmware: answer = inFirmware(command, now); break;
    case Mode::Loader: answer = inLoader(command, now); break;
    // While restarting, no answer is queued here; finishRestart queues the mode answer when the
    // restart ends.
    case Mode::Restarting: break;  // the processor is starting over
  }
  // An override replaces the answer even when the mode produced none, such as for an unknown
  // command or during a restart.
  if (knobs_.answerOverride) {
    answer = knobs_.answerOverride;
    knobs_.answerOverride.reset();
  }
  // Commands such as clearing the transmit buffer change the port's flag, so the flag is mirrored
  // after every command.
  syncTxFlag();
  if (answer) core_.outbox.push(Lane::Answer, Message::answer(*answer), answerDue_);
  // In the answers' lane, so it is posted the moment the PC reads the answer, interrupt on or off.
  if (knobs_.followCode) {
    core_.outbox.push(Lane::Answer, Message::answer(*knobs_.followCode), answerDue_);
    knobs_.followCode.reset();
  }
}

// The flag shares its byte with the date the PC writes: it is written only when it changes.
void Firmware::syncTxFlag() {
  // The comparison is with the last value shown, not with the RAM byte. A date the PC wrote over
  // that byte is therefore left alone until the flag itself changes.
  if (can_.txTimeout() == shownTxFlag_) return;
  shownTxFlag_ = can_.txTimeout();
  core_.ram.setByte(TQ500_DPRAM_TX_TIMEOUT, shownTxFlag_);
}

// ---- firmware mode -----------------------------------------------------------------------------

std::optional<uint8_t> Firmware::inFirmware(uint8_t command, Clock::time_point now) {
  Dpram& ram = core_.ram;
  switch (command) {
    case CARD_CMD_SEND_MSG: {
      uint8_t bytes[13];
      ram.copyOut(TQ500_DPRAM_TX_FRAME, bytes, sizeof(bytes));
      return can_.transmit(decodeCardFrame(bytes)) ? CARD_ANS_TX_OK : CARD_ANS_TX_FAILED;
    }
    case CARD_CMD_UPDATE_STATUS: {
      const uint8_t status = can_.status();
      // Normally this is the status and its complement, e.g. 0x0C and 0xF3, so the PC can check
      // the pair. A pair from setStatusPair replaces both until it is cleared.
      const auto pair = knobs_.statusPair.value_or(std::make_pair(status, uint8_t(~status)));
      ram.setByte(TQ500_DPRAM_STATUS, pair.first);
      ram.setByte(TQ500_DPRAM_STATUS_CHECK, pair.second);
      return CARD_ANS_STATUS_UPDATED;
    }
    case CARD_CMD_RX_BUFFER_DONE: can_.giveBack(); return CARD_ANS_RX_BUFFER_RETURNED;
    case CARD_CMD_RX_BUFFER_REQUEST: {
      // A test count from reportRecords applies to this one hand-over and is then dropped. An
      // empty count is passed on as it is.
      const auto count = knobs_.reportRecords;
      knobs_.reportRecords.reset();
      return can_.handOver(count);
    }
    case CARD_CMD_CLEAR_BUFFER_STATUS: can_.clearStatus(); return CARD_ANS_BUFFER_STATUS_CLEARED;
    case CARD_CMD_CLEAR_SOFT_BUFFER: can_.clearReceive(); return CARD_ANS_SOFT_BUFFER_CLEARED;
    // Clearing the transmit buffer here only resets the port's time-out flag; handle then mirrors
    // the flag into the RAM.
    case CARD_CMD_CLEAR_TX_SOFT_BUFFER: can_.setTxTimeout(0); return CARD_ANS_TX_SOFT_BUFFER_CLEARED;
    case CARD_CMD_CLEAR_RX_SOFT_BUFFER: can_.clearReceive(); return CARD_ANS_RX_SOFT_BUFFER_CLEARED;
    case CARD_CMD_LOAD_BEGIN:
    case CARD_CMD_LOAD_BLOCK:
    case CARD_CMD_LOAD_RESET:
    case CARD_CMD_LOAD_DELETE_FW:
    case CARD_CMD_LOAD_GET_FW_INFO: return CARD_ANS_LOAD_REFUSED;  // only the loader does these
    case CARD_CMD_CYCLIC_REST:
    case CARD_CMD_ADD_CYCLIC:
    case CARD_CMD_DELETE_CYCLIC:
    case CARD_CMD_ENABLE_CYCLIC:
    case CARD_CMD_DISABLE_CYCLIC: return cyclicCommand(command, now);
    case CARD_CMD_ENABLE_CONTROLLER: can_.setOperating(true); return CARD_ANS_CONTROLLER_SWITCHED;
    case CARD_CMD_DISABLE_CONTROLLER: can_.setOperating(false); return CARD_ANS_CONTROLLER_SWITCHED;
    case CARD_CMD_SYSTEM_MSG_OFF: systemMessages_ = false; return CARD_ANS_SYSTEM_MSG_OK;
    case CARD_CMD_SYSTEM_MSG_ON: systemMessages_ = true; return CARD_ANS_SYSTEM_MSG_OK;
    case CARD_CMD_RUN_USER_PROGRAM: userProgram_ = true; return CARD_ANS_USER_PROGRAM_RUNNING;
    case CARD_CMD_END_USER_PROGRAM: userProgram_ = false; return CARD_ANS_USER_PROGRAM_STOPPED;
    case CARD_CMD_SET_DATE_TIME: return setDateTime();
    case CARD_CMD_RUN_FIRMWARE:
    case CARD_CMD_QUERY_MODE: return CARD_ANS_MODE_FIRMWARE;
    case CARD_CMD_ENTER_LOADER: enterLoader(); return CARD_ANS_MODE_LOADER;
    // The restart is timed from the moment the answer is due, so the reset answer is queued before
    // the mode answer that ends the restart.
    case CARD_CMD_FIRMWARE_RESET: beginRestart(answerDue_); return CARD_ANS_FIRMWARE_RESET;
    // A soft reset resets the port and empties the cyclic table but keeps the mode.
    case CARD_CMD_SOFT_RESET:
      can_.reset();
      cyclic_.clear();
      return CARD_ANS_SOFT_RESET_DONE;
    case CARD_CMD_WRITE_CONTROLLER_REG:
      can_.writeRegister(ram.byte(TQ500_DPRAM_REG_NUMBER), ram.byte(TQ500_DPRAM_REG_VALUE));
      return CARD_ANS_CONFIG_OK;
    case CARD_CMD_READ_CONTROLLER_REG:
      ram.setByte(TQ500_DPRAM_REG_VALUE, can_.readRegister(ram.byte(TQ500_DPRAM_REG_NUMBER)));
      return CARD_ANS_REG_VALUE;
    case CARD_CMD_CONFIG_CONTROLLER: {
      uint8_t baud[3], acceptance[8];
      ram.copyOut(TQ500_DPRAM_BAUD_CONFIG, baud, sizeof(baud));
      ram.copyOut(TQ500_DPRAM_ACCEPTANCE, acceptance, sizeof(acceptance));
      return can_.configure(baud, acceptance) ? CARD_ANS_CONFIG_OK : CARD_ANS_CONFIG_FAILED;
    }
    // userCommand queues its reply, and any interrupt code, in the unsolicited lane itself.
    case CARD_CMD_USER_COMMAND: userCommand(now); return std::nullopt;  // the reply comes later
    default: return std::nullopt;  // not a command of this firmware
  }
}

std::optional<uint8_t> Firmware::cyclicCommand(uint8_t command, Clock::time_point now) {
  Dpram& ram = core_.ram;
  // The slot byte is read once, before the switch. Adding writes the new slot, or the none marker
  // when add returns nothing, back into that same byte.
  const uint8_t slot = ram.byte(TQ500_DPRAM_CYCLIC_SLOT);
  bool ok = false;
  switch (command) {
    case CARD_CMD_ADD_CYCLIC: {
      uint8_t bytes[TQ500_CYCLIC_FRAME_SIZE];
      ram.copyOut(TQ500_DPRAM_CYCLIC_FRAME, bytes, sizeof(bytes));
      const auto added = cyclic_.add(decodeCardFrame(bytes), ram.dword(TQ500_DPRAM_CYCLIC_PERIOD),
                                     ram.dword(TQ500_DPRAM_CYCLIC_TIMES));
      ram.setByte(TQ500_DPRAM_CYCLIC_SLOT, added.value_or(TQ500_CYCLIC_SLOT_NONE));
      ok = added.has_value();
      break;
    }
    case CARD_CMD_DELETE_CYCLIC: ok = cyclic_.remove(slot); break;
    case CARD_CMD_ENABLE_CYCLIC: ok = cyclic_.enable(slot, now); break;
    case CARD_CMD_DISABLE_CYCLIC: ok = cyclic_.disable(slot); break;
    case CARD_CMD_CYCLIC_REST:
      // The remaining count is reported through the times field, which is the same field that add
      // reads its count from.
      if (const auto rest = cyclic_.remaining(slot)) {
        ram.setDword(TQ500_DPRAM_CYCLIC_TIMES, *rest);
        ok = true;
      }
      break;
    default: break;
  }
  return ok ? CARD_ANS_CYCLIC_OK : CARD_ANS_CYCLIC_FAILED;
}

uint8_t Firmware::setDateTime() {
  tq500::CardDateTime dt;
  // The whole date structure is copied, including the byte it shares with the transmit time-out
  // flag.
  core_.ram.copyOut(TQ500_DPRAM_DATE_TIME, &dt, sizeof(dt));
  // The last date byte is also the transmit time-out flag: give it back.
  core_.ram.setByte(TQ500_DPRAM_TX_TIMEOUT, shownTxFlag_);
  // Each field is checked against its own range only, e.g. day 1 to 31 and hour 0 to 23. A refused
  // date keeps the previous date.
  if (dt.year < 1980 || dt.year > 2107 || dt.month < 1 || dt.month > 12 || dt.day < 1 || dt.day > 31 ||
      dt.hour > 23 || dt.minute > 59 || dt.second > 59) {
    return CARD_ANS_DATE_TIME_REFUSED;
  }
  date_ = dt;
  // The card time is recorded here so that timeText can run the clock on from this moment.
  dateSetAt_ = core_.timestamp(Clock::now());
  return CARD_ANS_DATE_TIME_OK;
}

void Firmware::userCommand(Clock::time_point now) {
  Dpram& ram = core_.ram;
  const uint16_t length = ram.word(TQ500_DPRAM_USER_CMD_LEN);
  UserReply reply;
  // A length over the maximum is answered with a text instead of being read, so the copy stays
  // inside the command area.
  if (length > TQ500_USER_CMD_MAX) {
    reply.text = "command too long";
  } else {
    std::string text(length, '\0');
    ram.copyOut(TQ500_DPRAM_USER_CMD_DATA, text.data(), length);
    // Status and time are passed as callbacks that read the card's state when they are called.
    const CardFacts facts{[this] { return statusText(); }, [this, now] { return timeText(now); }};
    reply = runUserCommand(text, facts);
  }
  // The reply text is also queued as a debug text while system messages are on.
  debugText(reply.text);
  Message m{Message::Kind::Reply, CARD_ANS_COMMAND_REPLY, reply.text, uint16_t(reply.text.size())};
  // Example: a command at time t with no lateBy gets its reply at t+2 ms. A later answerDue_ set
  // by lateBy wins, and answersAtOnce uses answerDue_ alone.
  const auto due = answersAtOnce_ ? answerDue_ : std::max(answerDue_, now + kReplyDelay);
  core_.outbox.push(Lane::Unsolicited, std::move(m), due);
  // An interrupt code returned by the command follows the reply at the same due time.
  if (reply.irq) core_.outbox.push(Lane::Unsolicited, Message::answer(*reply.irq), due);
}

// ---- loader mode -------------------------------------------------------------------------------

std::optional<uint8_t> Firmware::inLoader(uint8_t command, Clock::time_point) {
  switch (command) {
    case CARD_CMD_LOAD_BEGIN: return loader_.begin();
    case CARD_CMD_LOAD_BLOCK: return loader_.block(core_.ram);
    case CARD_CMD_LOAD_RESET: loader_.abandon(); return CARD_ANS_MODE_LOADER;
    case CARD_CMD_LOAD_DELETE_FW: return loader_.erase();
    case CARD_CMD_LOAD_GET_FW_INFO: return loader_.describe(core_.ram);
    case CARD_CMD_SYSTEM_MSG_OFF:
    case CARD_CMD_SYSTEM_MSG_ON: return CARD_ANS_SYSTEM_MSG_REFUSED;
    case CARD_CMD_RUN_USER_PROGRAM:
    case CARD_CMD_END_USER_PROGRAM: return CARD_ANS_USER_PROGRAM_STOPPED;
    case CARD_CMD_SET_DATE_TIME: return setDateTime();
    // Starting requires that no download is in progress and that the stored image is factory or
    // stored.
    case CARD_CMD_RUN_FIRMWARE: {
      if (loader_.downloading()) return CARD_ANS_MODE_LOADER;  // finish or reset the download first
      const auto& fw = loader_.stored();
      if (fw.state == StoredFirmware::State::Deleted) return CARD_ANS_LOAD_NO_PROGRAM;
      if (fw.state == StoredFirmware::State::Damaged) return CARD_ANS_LOAD_ERROR;
      startFirmware();
      return CARD_ANS_MODE_FIRMWARE;
    }
    case CARD_CMD_ENTER_LOADER:
    case CARD_CMD_QUERY_MODE: return CARD_ANS_MODE_LOADER;
    case CARD_CMD_FIRMWARE_RESET: beginRestart(answerDue_); return CARD_ANS_FIRMWARE_RESET;
    default: return std::nullopt;  // CAN port, cyclic messages and user commands need the firmware
  }
}

// ---- modes -------------------------------------------------------------------------------------

void Firmware::beginRestart(Clock::time_point at) {
  mode_ = Mode::Restarting;
  // The port, the cyclic table and any download are dropped before the processor starts over.
  can_.shutDown();
  cyclic_.clear();
  loader_.abandon();
  // With answersAtOnce the restart ends when the answer is due; otherwise it ends after
  // setRestartTime's delay, e.g. an answer due at t with 300 ms ends it at t+300 ms.
  restartAt_ = at + std::chrono::milliseconds(answersAtOnce_ ? 0 : knobs_.restartMs);
}

void Firmware::finishRestart(bool answer) {
  restartAt_.reset();
  // A restart turns system messages back on, so the start text queued below always goes into the
  // outbox.
  systemMessages_ = true;
  date_.reset();
  // Factory and stored images start. A deleted or damaged image leaves the card in its loader.
  if (loader_.stored().runnable()) {
    startFirmware();
  } else {
    mode_ = Mode::Loader;
    userProgram_ = false;
    debugText(edition_ + " loader running, no firmware to start");
  }
  // Only step passes true, so a mode answer is queued only when a restart ends after a command,
  // not at construction or power-on.
  if (answer) {
    core_.outbox.push(Lane::Answer,
                      Message::answer(mode_ == Mode::Firmware ? CARD_ANS_MODE_FIRMWARE : CARD_ANS_MODE_LOADER));
  }
}

void Firmware::startFirmware() {
  mode_ = Mode::Firmware;
  userProgram_ = true;
  can_.shutDown();
  cyclic_.clear();
  char text[64];
  // At most 13 characters of the stored file name are read, and the whole text is cut to the
  // 64-byte buffer.
  std::snprintf(text, sizeof(text), "%s firmware %.13s started", edition_.c_str(), loader_.stored().info.fileName);
  debugText(text);
}

void Firmware::enterLoader() {
  mode_ = Mode::Loader;
  userProgram_ = false;
  can_.shutDown();
  cyclic_.clear();
  loader_.abandon();
  debugText(edition_ + " loader entered");
}

void Firmware::debugText(const std::string& text) {
  // While system messages are off, the card's own texts are dropped, not queued for later.
  if (!systemMessages_) return;
  // Each text is a line of its own on the monitor, which adds no line breaks.
  const std::string shown = text.substr(0, TQ500_DPRAM_DEBUG_TEXT_MAX - 2) + "\r\n";
  core_.outbox.push(Lane::Unsolicited, {Message::Kind::DebugText, CARD_ANS_DEBUG_TEXT, shown, uint16_t(shown.size())});
}

std::string Firmware::statusText() const {
  char text[200];
  std::snprintf(text, sizeof(text),
                "%s mode, user program %s, controller %s at %u bit/s, %u frames waiting, %llu lost, "
                "%u cyclic entries",
                mode_ == Mode::Firmware ? "firmware" : "loader", userProgram_ ? "running" : "stopped",
                can_.operating() ? "on" : "off", can_.bitrate(), can_.waiting(),
                static_cast<unsigned long long>(can_.lost()), cyclic_.used());
  return text;
}

std::string Firmware::timeText(Clock::time_point now) const {
  const uint64_t t = core_.timestamp(now);
  char text[100];
  if (date_) {
    // The card's clock runs on from the moment it was set.
    const uint64_t sinceSet = (t - dateSetAt_) / 10000;
    uint64_t secs = date_->hour * 3600ull + date_->minute * 60ull + date_->second + sinceSet;
    // Example: set to 23:59:50, then 15 s later secs is 86405, which prints as 1 day at 00:00:05.
    // The set date itself is printed unchanged, with the day count beside it.
    const unsigned days = unsigned(secs / 86400);
    secs %= 86400;
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u + %u days %02llu:%02llu:%02llu", date_->year, date_->month,
                  date_->day, days, static_cast<unsigned long long>(secs / 3600),
                  static_cast<unsigned long long>(secs / 60 % 60), static_cast<unsigned long long>(secs % 60));
  } else {
    std::snprintf(text, sizeof(text), "date not set, up %llu.%04llu s", static_cast<unsigned long long>(t / 10000),
                  static_cast<unsigned long long>(t % 10000));
  }
  return text;
}

// ---- test control ------------------------------------------------------------------------------

void Firmware::silentFor(unsigned commands) {
  std::lock_guard lock(core_.mutex);
  // The knob takes effect at the next command that handle runs under this same mutex.
  knobs_.silent = commands;
}

void Firmware::answerWith(uint8_t code) {
  std::lock_guard lock(core_.mutex);
  knobs_.answerOverride = code;
}

void Firmware::followAnswerWith(uint8_t code) {
  std::lock_guard lock(core_.mutex);
  knobs_.followCode = code;
}

void Firmware::lateBy(unsigned ms) {
  std::lock_guard lock(core_.mutex);
  knobs_.lateMs = ms;
}

void Firmware::reportRecords(uint8_t count) {
  std::lock_guard lock(core_.mutex);
  knobs_.reportRecords = count;
}

void Firmware::setStatusPair(std::optional<std::pair<uint8_t, uint8_t>> pair) {
  std::lock_guard lock(core_.mutex);
  knobs_.statusPair = pair;
  // The pair is written into the RAM at once, so the PC sees it before the next status command.
  // Clearing the pair leaves the bytes until that command.
  if (pair) {
    core_.ram.setByte(TQ500_DPRAM_STATUS, pair->first);
    core_.ram.setByte(TQ500_DPRAM_STATUS_CHECK, pair->second);
  }
}

void Firmware::emitDebugText(const std::string& bytes) {
  {
    std::lock_guard lock(core_.mutex);
    // The length field is capped at 255 because post stores it in one byte. The text is cut to the
    // text area separately when it is posted.
    const uint16_t length = uint16_t(std::min<size_t>(bytes.size(), 255));
    core_.outbox.push(Lane::Unsolicited, {Message::Kind::DebugText, CARD_ANS_DEBUG_TEXT, bytes, length});
    // The bell is rung under the mutex and wake notifies after the mutex is released, the order
    // that wake requires.
    core_.bell.ring();
  }
  wake();
}

void Firmware::emitAnswer(uint8_t code) {
  {
    std::lock_guard lock(core_.mutex);
    core_.outbox.push(Lane::Unsolicited, Message::answer(code));
    core_.bell.ring();
  }
  wake();
}

void Firmware::emitReply(const std::string& bytes, uint16_t lengthField) {
  {
    std::lock_guard lock(core_.mutex);
    core_.outbox.push(Lane::Unsolicited, {Message::Kind::Reply, CARD_ANS_COMMAND_REPLY, bytes, lengthField});
    core_.bell.ring();
  }
  wake();
}

void Firmware::setTxTimeoutFlag(uint8_t value) {
  std::lock_guard lock(core_.mutex);
  can_.setTxTimeout(value);
  // The flag is shown in the RAM at once instead of at the next command.
  syncTxFlag();
}

void Firmware::setRestartTime(unsigned ms) {
  std::lock_guard lock(core_.mutex);
  knobs_.restartMs = ms;
}

void Firmware::loseCommandWrites(unsigned writes) {
  std::lock_guard lock(core_.mutex);
  // The count lives in core_, not in knobs_, so powerOn's knobs_.clear leaves it in place;
  // clearKnobs resets it explicitly.
  core_.lostCommandWrites = writes;
}

void Firmware::clearKnobs() {
  std::lock_guard lock(core_.mutex);
  knobs_.clear();
  core_.lostCommandWrites = 0;
}

std::vector<uint8_t> Firmware::commandLog() {
  std::lock_guard lock(core_.mutex);
  // The log is returned by value, so the caller can use it after the mutex is released.
  return knobs_.log;
}

std::string Firmware::modeName() {
  std::lock_guard lock(core_.mutex);
  switch (mode_) {
    case Mode::Firmware: return "firmware";
    case Mode::Loader: return "loader";
    case Mode::Restarting: return "restarting";
  }
  // Reached only for a value outside the three modes.
  return "?";
}

}  // namespace sim::card
