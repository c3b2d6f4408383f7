// The cyclic messages that the card keeps and sends by itself.
#include "card-driver/card_exchange.h"
#include "card-driver/control_handlers.h"
#include "card-driver/mailbox.h"

namespace tq500drv {
namespace {

// 0xFF marks "no slot". It is the second reply byte of a failed add, and it is written back to the
// slot cell after each add.
constexpr uint8_t kNoSlot = 0xFF;

// Writes request byte 1 into the slot cell of window w (request byte 0), then sends the command. A
// CYCLIC_OK answer becomes success and CYCLIC_FAILED becomes the table result. A timeout, a failed
// wait or any other answer becomes NO_ANSWER. The window is not checked here, so callers check it
// first.
uint8_t slotCommand(ControlCall& c, uint8_t command) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  ext->accessors.writeByte(ext, w, TQ500_DPRAM_CYCLIC_SLOT, c.inByte(1));
  CardAnswer a = Exchange(ext, w, command, kAnswerWaitMs, &ext->cyclicStatus);
  if (a.waitFailed) return TQ500_RESULT_NO_ANSWER;
  if (a.value == CARD_ANS_CYCLIC_OK) return TQ500_RESULT_SUCCESS;
  return a.value == CARD_ANS_CYCLIC_FAILED ? TQ500_RESULT_CYCLIC_TABLE : TQ500_RESULT_NO_ANSWER;
}

void slotRequest(ControlCall& c, uint8_t command) {
  if (!CommandWindowOk(c, c.inByte(0))) return;
  c.replyResult(slotCommand(c, command));
}

}  // namespace

void AddCyclicTx(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  // The frame comes from request bytes 1 onward. The period is a little-endian dword at byte 14
  // and the count at byte 18. inDword reads 0 for bytes past the request.
  ext->accessors.writeBlock(ext, w, TQ500_DPRAM_CYCLIC_FRAME, c.in.data() + 1, TQ500_CYCLIC_FRAME_SIZE);
  ext->accessors.writeDword(ext, w, TQ500_DPRAM_CYCLIC_PERIOD, c.inDword(14));
  ext->accessors.writeDword(ext, w, TQ500_DPRAM_CYCLIC_TIMES, c.inDword(18));
  CardAnswer a = Exchange(ext, w, CARD_CMD_ADD_CYCLIC, kAnswerWaitMs, &ext->cyclicStatus);
  if (a.waitFailed) return c.reply({TQ500_RESULT_NO_ANSWER, kNoSlot});
  if (a.value == CARD_ANS_CYCLIC_FAILED) return c.reply({TQ500_RESULT_CYCLIC_TABLE, kNoSlot});
  if (a.value != CARD_ANS_CYCLIC_OK) return c.reply({TQ500_RESULT_NO_ANSWER, kNoSlot});
  // The card leaves the assigned slot in the cell. It is read, and then the cell is set back to
  // kNoSlot.
  const uint8_t slot = ext->accessors.readByte(ext, w, TQ500_DPRAM_CYCLIC_SLOT);
  ext->accessors.writeByte(ext, w, TQ500_DPRAM_CYCLIC_SLOT, kNoSlot);
  // An OK answer that still leaves kNoSlot in the cell is reported as the table result.
  if (slot == kNoSlot) return c.reply({TQ500_RESULT_CYCLIC_TABLE, kNoSlot});
  c.reply({TQ500_RESULT_SUCCESS, slot});
}

void EnableCyclicTx(ControlCall& c) { slotRequest(c, CARD_CMD_ENABLE_CYCLIC); }
void DeleteCyclicTx(ControlCall& c) { slotRequest(c, CARD_CMD_DELETE_CYCLIC); }
void DisableCyclicTx(ControlCall& c) { slotRequest(c, CARD_CMD_DISABLE_CYCLIC); }

void CyclicTxRest(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  const uint8_t result = slotCommand(c, CARD_CMD_CYCLIC_REST);
  // The remaining count is read only after success, and is 0 otherwise. For example, a rest of 300
  // replies {0, 0x2C, 0x01, 0, 0}.
  const uint32_t rest = result == TQ500_RESULT_SUCCESS ? ext->accessors.readDword(ext, w, TQ500_DPRAM_CYCLIC_TIMES) : 0;
  c.reply({result, uint8_t(rest), uint8_t(rest >> 8), uint8_t(rest >> 16), uint8_t(rest >> 24)});
}

}  // namespace tq500drv
