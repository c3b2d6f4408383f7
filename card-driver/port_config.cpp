// Requests that configure the CAN port and read or change its controller and its software buffers.
#include "card-driver/card_exchange.h"
#include "card-driver/control_handlers.h"
#include "card-driver/mailbox.h"

namespace tq500drv {
namespace {

// SJA1000 (PeliCAN) registers and bits used here.
constexpr uint8_t kRegCommand = 1;
// ClearDataOverrun reads the status register and tests kStatusDataOverrun in it. When that bit is
// set, it writes kCommandClearOverrun into the command register.
constexpr uint8_t kRegStatus = 2;
constexpr uint8_t kStatusDataOverrun = 0x02;
constexpr uint8_t kCommandClearOverrun = 0x08;
// The card writes the status with its complement beside it; a pair that does not add up to this
// was read while the card was writing it.
constexpr uint8_t kStatusPairSum = 0xFF;

// A plain command with a 20 ms wait whose one accepted answer gives 0, anything else 23.
uint8_t simpleCommand(PWDM2_DEVICE_EXTENSION ext, uint8_t w, uint8_t command, uint8_t accepted) {
  // The result is 0 only when the wait succeeded and the answer is exactly the accepted one, so
  // callers use any nonzero result as the failure test.
  CardAnswer a = Exchange(ext, w, command, kAnswerWaitMs, &ext->cmdResponse);
  return !a.waitFailed && a.value == accepted ? TQ500_RESULT_SUCCESS : TQ500_RESULT_NO_ANSWER;
}

// Three outcomes: no usable wait gives NO_ANSWER, an explicit config failure gives WRONG_MODE, and
// any answer other than CONFIG_OK is treated as no answer.
uint8_t configureController(PWDM2_DEVICE_EXTENSION ext, uint8_t w) {
  CardAnswer a = Exchange(ext, w, CARD_CMD_CONFIG_CONTROLLER, kAnswerWaitMs, &ext->cmdResponse);
  if (a.waitFailed) return TQ500_RESULT_NO_ANSWER;
  if (a.value == CARD_ANS_CONFIG_FAILED) return TQ500_RESULT_WRONG_MODE;
  return a.value == CARD_ANS_CONFIG_OK ? TQ500_RESULT_SUCCESS : TQ500_RESULT_NO_ANSWER;
}

}  // namespace

// Input layout: byte 0 is passed to CommandWindowOk, bytes 1..3 hold the baud configuration and
// bytes 4..11 the acceptance bytes. The steps must run in order: configure, settle, seed the
// status pair, request a status update, verify the pair, then clear the buffer status and the
// driver's own receive state.
void ConfigPort(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  ext->accessors.writeBlock(ext, w, TQ500_DPRAM_BAUD_CONFIG, c.in.data() + 1, 3);
  ext->accessors.writeBlock(ext, w, TQ500_DPRAM_ACCEPTANCE, c.in.data() + 4, 8);
  if (uint8_t r = configureController(ext, w)) return c.replyResult(r);

  PauseMs(kSettleMs);
  // Seeding status 0 with check 0xFF makes a pair that sums correctly but is rejected below,
  // because status is 0. Only a fresh nonzero status written by the card passes.
  ext->accessors.writeByte(ext, w, TQ500_DPRAM_STATUS, 0);
  ext->accessors.writeByte(ext, w, TQ500_DPRAM_STATUS_CHECK, kStatusPairSum);
  CardAnswer a = Exchange(ext, w, CARD_CMD_UPDATE_STATUS, kStatusUpdateWaitMs, &ext->cmdResponse);
  if (a.waitFailed || a.value != CARD_ANS_STATUS_UPDATED) return c.replyResult(TQ500_RESULT_NO_ANSWER);

  PauseMs(kSettleMs);
  const uint8_t status = ext->accessors.readByte(ext, w, TQ500_DPRAM_STATUS);
  const uint8_t check = ext->accessors.readByte(ext, w, TQ500_DPRAM_STATUS_CHECK);
  // Both bytes are promoted to int before they are added, so the sum does not wrap. For example,
  // 0x3C + 0xC3 = 0xFF passes, while 0x80 + 0x80 = 0x100 fails.
  if (status + check != kStatusPairSum || status == 0) return c.replyResult(TQ500_RESULT_NO_ANSWER);

  PauseMs(kSettleMs);
  if (simpleCommand(ext, w, CARD_CMD_CLEAR_BUFFER_STATUS, CARD_ANS_BUFFER_STATUS_CLEARED))
    return c.replyResult(TQ500_RESULT_NO_ANSWER);
  // The driver's read position, remaining count and flags are cleared only after the card has
  // confirmed that its buffer status is cleared.
  ext->rxReadIndex = 0;
  ext->rxRemaining = 0;
  InterlockedExchange(&ext->driverFlags, ULONG{0});
  c.replyResult(TQ500_RESULT_SUCCESS);
}

// The input order here is the reverse of ConfigPort: acceptance bytes at 1..8, baud bytes at
// 9..11. No status check or buffer clear follows.
void ControllerConfig(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  ext->accessors.writeBlock(ext, w, TQ500_DPRAM_ACCEPTANCE, c.in.data() + 1, 8);
  ext->accessors.writeBlock(ext, w, TQ500_DPRAM_BAUD_CONFIG, c.in.data() + 9, 3);
  c.replyResult(configureController(ext, w));
}

void PortStatus(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  const uint8_t status = ext->accessors.readByte(ext, w, TQ500_DPRAM_STATUS);
  const uint8_t check = ext->accessors.readByte(ext, w, TQ500_DPRAM_STATUS_CHECK);
  // Only a consistent pair updates lastStatus. A torn read replies with the last good value, and
  // the reply is the status byte itself, not a result code.
  if (status + check == kStatusPairSum) ext->lastStatus = status;
  c.replyResult(ext->lastStatus);
}

void EnableController(ControlCall& c) {
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  c.replyResult(simpleCommand(c.ext, w, CARD_CMD_ENABLE_CONTROLLER, CARD_ANS_CONTROLLER_SWITCHED));
}

void DisableController(ControlCall& c) {
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  c.replyResult(simpleCommand(c.ext, w, CARD_CMD_DISABLE_CONTROLLER, CARD_ANS_CONTROLLER_SWITCHED));
}

void ReadControllerReg(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  // The register number must be in RAM before the command is sent, and the value is read from
  // REG_VALUE only after the right answer. A failure still replies with two bytes.
  ext->accessors.writeByte(ext, w, TQ500_DPRAM_REG_NUMBER, c.inByte(1));
  if (simpleCommand(ext, w, CARD_CMD_READ_CONTROLLER_REG, CARD_ANS_REG_VALUE))
    return c.reply({TQ500_RESULT_NO_ANSWER, 0});
  c.reply({TQ500_RESULT_SUCCESS, ext->accessors.readByte(ext, w, TQ500_DPRAM_REG_VALUE)});
}

void WriteControllerReg(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  ext->accessors.writeByte(ext, w, TQ500_DPRAM_REG_NUMBER, c.inByte(1));
  ext->accessors.writeByte(ext, w, TQ500_DPRAM_REG_VALUE, c.inByte(2));
  // The card confirms a register write with the same answer that it uses for a configuration.
  c.replyResult(simpleCommand(ext, w, CARD_CMD_WRITE_CONTROLLER_REG, CARD_ANS_CONFIG_OK));
}

void ClearDataOverrun(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  ext->accessors.writeByte(ext, w, TQ500_DPRAM_REG_NUMBER, kRegStatus);
  if (simpleCommand(ext, w, CARD_CMD_READ_CONTROLLER_REG, CARD_ANS_REG_VALUE))
    return c.replyResult(TQ500_RESULT_NO_ANSWER);
  // If the overrun bit is clear, nothing is written and the request succeeds at once.
  if (!(ext->accessors.readByte(ext, w, TQ500_DPRAM_REG_VALUE) & kStatusDataOverrun)) return c.replyResult(TQ500_RESULT_SUCCESS);
  ext->accessors.writeByte(ext, w, TQ500_DPRAM_REG_NUMBER, kRegCommand);
  ext->accessors.writeByte(ext, w, TQ500_DPRAM_REG_VALUE, kCommandClearOverrun);
  if (simpleCommand(ext, w, CARD_CMD_WRITE_CONTROLLER_REG, CARD_ANS_CONFIG_OK))
    return c.replyResult(TQ500_RESULT_NO_ANSWER);
  // Once the overrun is cleared in the controller, all driver flags are cleared, not only the
  // overrun flag.
  InterlockedExchange(&ext->driverFlags, ULONG{0});
  c.replyResult(TQ500_RESULT_SUCCESS);
}

void SetSystemMsg(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  // Any nonzero byte 1 switches system messages on.
  const uint8_t command = c.inByte(1) ? CARD_CMD_SYSTEM_MSG_ON : CARD_CMD_SYSTEM_MSG_OFF;
  CardAnswer a = Exchange(ext, w, command, kAnswerWaitMs, &ext->cmdResponse);
  if (a.waitFailed) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  if (a.value == CARD_ANS_SYSTEM_MSG_OK) return c.replyResult(TQ500_RESULT_SUCCESS);
  // An explicit refusal is reported as its own result, and any other answer counts as no answer.
  c.replyResult(a.value == CARD_ANS_SYSTEM_MSG_REFUSED ? TQ500_RESULT_SYSTEM_MSG_REFUSED : TQ500_RESULT_NO_ANSWER);
}

void IsTxTimeout(ControlCall& c) {
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  // The raw TX_TIMEOUT byte is returned as the result byte, with no mapping.
  c.replyResult(c.ext->accessors.readByte(c.ext, w, TQ500_DPRAM_TX_TIMEOUT));
}

// The clear commands reset different driver state. This one clears all flags and the receive
// position; ClearBufferStatus clears all flags only; ClearTxSoftBuffer clears only TX_REFUSED;
// ClearRxSoftBuffer clears RX_OVERRUN and the receive position.
void ClearSoftBuffer(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  if (simpleCommand(ext, w, CARD_CMD_CLEAR_SOFT_BUFFER, CARD_ANS_SOFT_BUFFER_CLEARED))
    return c.replyResult(TQ500_RESULT_NO_ANSWER);
  ext->rxReadIndex = 0;
  ext->rxRemaining = 0;
  InterlockedExchange(&ext->driverFlags, ULONG{0});
  c.replyResult(TQ500_RESULT_SUCCESS);
}

void ClearBufferStatus(ControlCall& c) {
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  if (simpleCommand(c.ext, w, CARD_CMD_CLEAR_BUFFER_STATUS, CARD_ANS_BUFFER_STATUS_CLEARED))
    return c.replyResult(TQ500_RESULT_NO_ANSWER);
  InterlockedExchange(&c.ext->driverFlags, ULONG{0});
  c.replyResult(TQ500_RESULT_SUCCESS);
}

void ClearTxSoftBuffer(ControlCall& c) {
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  if (simpleCommand(c.ext, w, CARD_CMD_CLEAR_TX_SOFT_BUFFER, CARD_ANS_TX_SOFT_BUFFER_CLEARED))
    return c.replyResult(TQ500_RESULT_NO_ANSWER);
  ClearDriverFlags(c.ext, DRIVER_FLAG_TX_REFUSED);
  c.replyResult(TQ500_RESULT_SUCCESS);
}

void ClearRxSoftBuffer(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  if (simpleCommand(ext, w, CARD_CMD_CLEAR_RX_SOFT_BUFFER, CARD_ANS_RX_SOFT_BUFFER_CLEARED))
    return c.replyResult(TQ500_RESULT_NO_ANSWER);
  ClearDriverFlags(ext, DRIVER_FLAG_RX_OVERRUN);
  ext->rxReadIndex = 0;
  ext->rxRemaining = 0;
  c.replyResult(TQ500_RESULT_SUCCESS);
}

}  // namespace tq500drv
