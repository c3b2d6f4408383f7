// Requests of the board's life: version, board information, activation and closing, the driver
// interrupt, the port resets, the mode query, date and time, and the automatic firmware reset.
#include "card-driver/card_exchange.h"
#include "card-driver/control_handlers.h"
#include "card-driver/dpram_accessors.h"
#include "card-driver/event_queues.h"
#include "card-driver/file_handles.h"
#include "card-driver/mailbox.h"
#include "card-driver/named_events.h"
#include "tq500_ioctl.h"

namespace tq500drv {
namespace {

// Results of the activation and of the interrupt switch, named by what they mean here; tq500.h
// has no name for the 1 of a failed switch-off (its 1 is "not initialised").
constexpr uint8_t kActivationRefused = TQ500_RESULT_REQUEST_FAILED;  // held already, or no events
constexpr uint8_t kInterruptOnFailed = TQ500_RESULT_REQUEST_FAILED;
constexpr uint8_t kInterruptOffFailed = 1;

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Run the firmware, then the user program, then forget the board state: a port reset does this
// after its soft reset, a port initialisation does only this. A card in its loader without a
// runnable firmware refuses the start in the loader slot.
uint8_t startFirmwareAndUserProgram(PWDM2_DEVICE_EXTENSION ext, uint8_t w) {
  CardAnswer mode = Exchange(ext, w, CARD_CMD_RUN_FIRMWARE, kFirmwareStartWaitMs, &ext->modeStatus,
                             &ext->loaderStatus);
  if (mode.waitFailed) return TQ500_RESULT_NO_ANSWER;
  if (mode.value == CARD_ANS_MODE_LOADER) return TQ500_RESULT_NOT_RUNNING;
  if (mode.value != CARD_ANS_MODE_FIRMWARE) return TQ500_RESULT_NO_ANSWER;
  PauseMs(kFirmwareSettleMs);
  CardAnswer user = Exchange(ext, w, CARD_CMD_RUN_USER_PROGRAM, kAnswerWaitMs, &ext->cmdResponse);
  if (user.waitFailed) return TQ500_RESULT_NO_ANSWER;
  if (user.value == CARD_ANS_USER_PROGRAM_RUNNING) {
    ResetBoardState(ext);
    PauseMs(kSettleMs);
    return TQ500_RESULT_SUCCESS;
  }
  return user.value == CARD_ANS_USER_PROGRAM_STOPPED ? TQ500_RESULT_NOT_RUNNING : TQ500_RESULT_NO_ANSWER;
}

}  // namespace

void GetDriverVersion(ControlCall& c) {
  uint8_t reply[2];
  put16(reply, tq500::kDriverVersion);
  c.reply(reply, sizeof reply);
}

void GetBoardInfo(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  NoteBoardQueried(ext, c.request);
  uint8_t switchNo;
  uint16_t subsystem;
  if (ext->boardKind == BoardKindStrided) {
    const uint8_t identity = READ_REGISTER_UCHAR(ext->bar[0], TQ500_STRIDED_IDENTITY);
    switchNo = identity >> 4;
    subsystem = tq500::stridedSubsystemId(identity & 0x0F);
    ext->portCount = subsystem ? 1 : 0;
    if (!subsystem) subsystem = TQ500_PCI_SUBSYSTEM_STRIDED;
  } else {
    switchNo = uint8_t(~READ_REGISTER_UCHAR(ext->bar[2], 0) & 0x0F);
    subsystem = ext->subsystemId;
  }
  ext->boardSwitchNo = switchNo;
  const uint16_t fields[8] = {ext->portCount,        ext->deviceId, ext->vendorId, subsystem,
                              ext->subsystemVendorId, 0,            ext->interruptLine, switchNo};
  uint8_t reply[16];
  for (int i = 0; i < 8; ++i) put16(reply + 2 * i, fields[i]);
  c.reply(reply, sizeof reply);
}

void BoardIsActive(ControlCall& c) {
  NoteBoardQueried(c.ext, c.request);
  c.replyResult(c.ext->boardActivated ? 1 : 0);
}

namespace {

uint8_t activate(PWDM2_DEVICE_EXTENSION ext, uint8_t boardNo) {
  if (ext->boardActivated) return kActivationRefused;
  // Without both events the holder could never be told of a reply or a debug text: the
  // activation is refused. They are opened before anything changes, so a refusal leaves the
  // board and the card exactly as they were.
  if (!NT_SUCCESS(NamedEventOpen(&ext->boardEvent, kBoardEventPrefix, boardNo)) ||
      !NT_SUCCESS(NamedEventOpen(&ext->debugEvent, kDebugEventPrefix, boardNo))) {
    NamedEventClose(&ext->boardEvent);
    NamedEventClose(&ext->debugEvent);
    return kActivationRefused;
  }
  ext->boardActivated = 1;
  ext->autoResetFirmware = 1;
  if (ext->boardKind == BoardKindStrided) (void)SetCardInterruptChecked(ext, true);
  (void)ext->accessors.readAnswer(ext, kMailboxWindow);
  ResetBoardState(ext);
  return TQ500_RESULT_SUCCESS;
}

}  // namespace

void ActivateBoard(ControlCall& c) {
  // Under the board lock, so a last-close teardown running beside the queue finishes first.
  FastMutexGuard hold(&c.ext->boardLock);
  c.replyResult(activate(c.ext, c.inByte(0)));
}

void CloseBoard(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  if (ext->boardActivated) {
    NamedEventClose(&ext->boardEvent);
    NamedEventClose(&ext->debugEvent);
    if (ext->userIsrInstalled) {
      NamedEventClose(&ext->userIntEvent);
      ext->userIsrInstalled = 0;
    }
  }
  PauseMs(kFirmwareSettleMs);
  uint8_t result = TQ500_RESULT_SUCCESS;
  if (ext->modeStatus == CARD_ANS_MODE_FIRMWARE) {
    CardAnswer a = Exchange(ext, kMailboxWindow, CARD_CMD_FIRMWARE_RESET, kAnswerWaitMs, &ext->cmdResponse);
    result = !a.waitFailed && a.value == CARD_ANS_FIRMWARE_RESET ? TQ500_RESULT_SUCCESS : TQ500_RESULT_NO_ANSWER;
  }
  PauseMs(kFirmwareSettleMs);
  ext->boardActivated = 0;
  c.replyResult(result);
}

void InstallIrq(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  ext->userIsrInstalled = 0;
  (void)ext->accessors.readAnswer(ext, kMailboxWindow);
  if (!SetCardInterruptChecked(ext, true)) return c.replyResult(kInterruptOnFailed);
  c.replyResult(TQ500_RESULT_SUCCESS);
}

void RemoveIrq(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  ext->userIsrInstalled = 0;
  if (!SetCardInterruptChecked(ext, false)) return c.replyResult(kInterruptOffFailed);
  (void)ext->accessors.readAnswer(ext, kMailboxWindow);
  c.replyResult(TQ500_RESULT_SUCCESS);
}

void AutoResetFirmware(ControlCall& c) {
  c.ext->autoResetFirmware = c.inByte(0);
  c.replyResult(TQ500_RESULT_SUCCESS);
}

void ResetPort(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  RingClear(&ext->userIntQueue);
  ext->rxReadIndex = 0;
  ext->rxRemaining = 0;
  InterlockedExchange(&ext->driverFlags, ULONG{0});
  CardAnswer soft = Exchange(ext, w, CARD_CMD_SOFT_RESET, kAnswerWaitMs, &ext->cmdResponse);
  if (soft.waitFailed || soft.value != CARD_ANS_SOFT_RESET_DONE) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  c.replyResult(startFirmwareAndUserProgram(ext, w));
}

void InitPort(ControlCall& c) {
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  RingClear(&c.ext->userIntQueue);
  c.replyResult(startFirmwareAndUserProgram(c.ext, w));
}

void HardwareReset(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  RingClear(&ext->userIntQueue);
  ext->modeStatus = 0;
  CardAnswer reset = Exchange(ext, w, CARD_CMD_FIRMWARE_RESET, kFirmwareStartWaitMs, &ext->cmdResponse);
  if (reset.waitFailed || reset.value != CARD_ANS_FIRMWARE_RESET) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  // The firmware announces itself with its mode answer shortly after the reset.
  CardAnswer mode = WaitMore(ext, w, kModeAnswerWaitMs, &ext->modeStatus);
  if (mode.waitFailed) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  if (mode.value != CARD_ANS_MODE_FIRMWARE) return c.replyResult(TQ500_RESULT_NOT_RUNNING);
  CardAnswer user = Exchange(ext, w, CARD_CMD_RUN_USER_PROGRAM, kAnswerWaitMs, &ext->cmdResponse);
  if (user.waitFailed) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  if (user.value == CARD_ANS_USER_PROGRAM_RUNNING) {
    static const uint8_t zeros[TQ500_DPRAM_USER_WINDOW_SIZE / 2] = {};
    ext->accessors.writeBlock(ext, w, 0, zeros, sizeof zeros);
    ext->accessors.writeBlock(ext, w, sizeof zeros, zeros, sizeof zeros);
    PauseMs(kSettleMs);
    return c.replyResult(TQ500_RESULT_SUCCESS);
  }
  c.replyResult(user.value == CARD_ANS_USER_PROGRAM_STOPPED ? TQ500_RESULT_NOT_RUNNING : TQ500_RESULT_NO_ANSWER);
}

void Check186Mode(ControlCall& c) {
  CardAnswer a = Exchange(c.ext, kMailboxWindow, CARD_CMD_QUERY_MODE, kAnswerWaitMs, &c.ext->modeStatus);
  if (!a.waitFailed && a.value == CARD_ANS_MODE_FIRMWARE) return c.reply({TQ500_RESULT_SUCCESS, 1});
  if (!a.waitFailed && a.value == CARD_ANS_MODE_LOADER) return c.reply({TQ500_RESULT_SUCCESS, 0});
  c.reply({TQ500_RESULT_NO_ANSWER, 0});
}

void SetDateTime(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  ext->accessors.writeWord(ext, kMailboxWindow, TQ500_DPRAM_DATE_TIME, c.inWord(0));
  ext->accessors.writeBlock(ext, kMailboxWindow, TQ500_DPRAM_DATE_TIME + 2, c.in.data() + 2, 5);
  CardAnswer a = Exchange(ext, kMailboxWindow, CARD_CMD_SET_DATE_TIME, kAnswerWaitMs, &ext->cmdResponse);
  if (a.waitFailed) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  c.replyResult(a.value == CARD_ANS_DATE_TIME_OK ? TQ500_RESULT_SUCCESS : TQ500_RESULT_DATE_TIME_REFUSED);
}

}  // namespace tq500drv
