// Requests of the board's life: version, board information, activation and closing, the driver
// interrupt, the port resets, the mode query, date and time, and the automatic firmware reset.
#include "card-driver/card_exchange.h"
#include "card-driver/control_handlers.h"
#include "card-driver/dpram_accessors.h"
#include "card-driver/event_queues.h"
#include "card-driver/file_handles.h"
#include "card-driver/mailbox.h"
#include "card-driver/named_events.h"
#include "include/tq500_ioctl.h"

namespace tq500drv {
namespace {

constexpr uint8_t kFirmwareWindow = 1;

void put16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Subsystem device ID of the strided kind by its model number; 0 for a model without a port.
uint16_t stridedSubsystemId(uint8_t model) {
  switch (model) {
    case 1: return 0xC111;
    case 2: return 0xC118;
    case 3: return 0xC114;
    case 5: return 0xC181;
    case 6: return 0xC188;
    case 7: return 0xC184;
    default: return 0;
  }
}

// Steps 3 to 5 of a port reset, shared with the port initialisation.
uint8_t startFirmwareAndUserProgram(PWDM2_DEVICE_EXTENSION ext, uint8_t w) {
  CardAnswer mode = Exchange(ext, w, CARD_CMD_RUN_FIRMWARE, 3000, &ext->modeStatus);
  if (mode.waitFailed) return 23;
  if (mode.value == CARD_ANS_MODE_LOADER) return 27;
  if (mode.value != CARD_ANS_MODE_FIRMWARE) return 23;
  PauseMs(100);
  CardAnswer user = Exchange(ext, w, CARD_CMD_RUN_USER_PROGRAM, 20, &ext->cmdResponse);
  if (user.waitFailed) return 23;
  if (user.value == CARD_ANS_USER_PROGRAM_RUNNING) {
    ResetBoardState(ext);
    PauseMs(10);
    return 0;
  }
  return user.value == CARD_ANS_USER_PROGRAM_STOPPED ? 27 : 23;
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
    const uint8_t identity = READ_REGISTER_UCHAR(ext->bar[0], STRIDED_REG_IDENTITY);
    switchNo = identity >> 4;
    subsystem = stridedSubsystemId(identity & 0x0F);
    ext->portCount = subsystem ? 1 : 0;
    if (!subsystem) subsystem = 0xC000;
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
  if (ext->boardActivated) return 2;
  // Without both events the holder could never be told of a reply or a debug text: the
  // activation is refused. They are opened before anything changes, so a refusal leaves the
  // board and the card exactly as they were.
  if (!NT_SUCCESS(NamedEventOpen(&ext->boardEvent, kBoardEventPrefix, boardNo)) ||
      !NT_SUCCESS(NamedEventOpen(&ext->debugEvent, kDebugEventPrefix, boardNo))) {
    NamedEventClose(&ext->boardEvent);
    NamedEventClose(&ext->debugEvent);
    return 2;
  }
  ext->boardActivated = 1;
  ext->autoResetFirmware = 1;
  if (ext->boardKind == BoardKindStrided) (void)SetCardInterruptChecked(ext, true);
  (void)ext->accessors.readAnswer(ext, kFirmwareWindow);
  ResetBoardState(ext);
  return 0;
}

}  // namespace

void ActivateBoard(ControlCall& c) {
  // Under the board lock, so a last-close teardown running beside the queue finishes first.
  ExAcquireFastMutex(&c.ext->boardLock);
  const uint8_t result = activate(c.ext, c.inByte(0));
  c.replyResult(result);
  ExReleaseFastMutex(&c.ext->boardLock);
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
  PauseMs(100);
  uint8_t result = 0;
  if (ext->modeStatus == CARD_ANS_MODE_FIRMWARE) {
    CardAnswer a = Exchange(ext, kFirmwareWindow, CARD_CMD_FIRMWARE_RESET, 20, &ext->cmdResponse);
    result = !a.waitFailed && a.value == CARD_ANS_FIRMWARE_RESET ? 0 : 23;
  }
  PauseMs(100);
  ext->boardActivated = 0;
  c.replyResult(result);
}

void InstallIrq(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  ext->userIsrInstalled = 0;
  (void)ext->accessors.readAnswer(ext, kFirmwareWindow);
  c.replyResult(SetCardInterruptChecked(ext, true) ? 0 : 2);
}

void RemoveIrq(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  ext->userIsrInstalled = 0;
  if (!SetCardInterruptChecked(ext, false)) return c.replyResult(1);
  (void)ext->accessors.readAnswer(ext, kFirmwareWindow);
  c.replyResult(0);
}

void AutoResetFirmware(ControlCall& c) {
  c.ext->autoResetFirmware = c.inByte(0);
  c.replyResult(0);
}

void ResetPort(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  RingClear(&ext->userIntQueue);
  ext->rxReadIndex = 0;
  ext->rxRemaining = 0;
  InterlockedExchange(&ext->driverFlags, ULONG{0});
  CardAnswer soft = Exchange(ext, w, CARD_CMD_SOFT_RESET, 20, &ext->cmdResponse);
  if (soft.waitFailed || soft.value != CARD_ANS_SOFT_RESET_DONE) return c.replyResult(23);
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
  CardAnswer reset = Exchange(ext, w, CARD_CMD_FIRMWARE_RESET, 3000, &ext->cmdResponse);
  if (reset.waitFailed || reset.value != CARD_ANS_FIRMWARE_RESET) return c.replyResult(23);
  // The firmware announces itself with its mode answer shortly after the reset.
  CardAnswer mode = WaitMore(ext, w, 100, &ext->modeStatus);
  if (mode.waitFailed) return c.replyResult(23);
  if (mode.value != CARD_ANS_MODE_FIRMWARE) return c.replyResult(27);
  CardAnswer user = Exchange(ext, w, CARD_CMD_RUN_USER_PROGRAM, 20, &ext->cmdResponse);
  if (user.waitFailed) return c.replyResult(23);
  if (user.value == CARD_ANS_USER_PROGRAM_RUNNING) {
    static const uint8_t zeros[DPRAM_USER_WINDOW_SIZE / 2] = {};
    ext->accessors.writeBlock(ext, w, 0, zeros, sizeof zeros);
    ext->accessors.writeBlock(ext, w, sizeof zeros, zeros, sizeof zeros);
    PauseMs(10);
    return c.replyResult(0);
  }
  c.replyResult(user.value == CARD_ANS_USER_PROGRAM_STOPPED ? 27 : 23);
}

void Check186Mode(ControlCall& c) {
  CardAnswer a = Exchange(c.ext, kFirmwareWindow, CARD_CMD_QUERY_MODE, 20, &c.ext->modeStatus);
  if (!a.waitFailed && a.value == CARD_ANS_MODE_FIRMWARE) return c.reply({0, 1});
  if (!a.waitFailed && a.value == CARD_ANS_MODE_LOADER) return c.reply({0, 0});
  c.reply({23, 0});
}

void SetDateTime(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  ext->accessors.writeWord(ext, kFirmwareWindow, DPRAM_DATE_TIME, c.inWord(0));
  ext->accessors.writeBlock(ext, kFirmwareWindow, DPRAM_DATE_TIME + 2, c.in.data() + 2, 5);
  CardAnswer a = Exchange(ext, kFirmwareWindow, CARD_CMD_SET_DATE_TIME, 20, &ext->cmdResponse);
  if (a.waitFailed) return c.replyResult(23);
  c.replyResult(a.value == CARD_ANS_DATE_TIME_SET ? 0 : 36);
}

}  // namespace tq500drv
