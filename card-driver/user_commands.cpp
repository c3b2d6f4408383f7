// Free-form commands to the program on the card, its replies, and starting and ending it.
#include <cstring>

#include "card-driver/card_exchange.h"
#include "card-driver/control_handlers.h"
#include "card-driver/event_queues.h"
#include "card-driver/mailbox.h"
#include "tq500_ioctl.h"

namespace tq500drv {

// The first input byte picks the window and the rest is the command. For example, 5 input bytes
// give n = 4. The length word is written before the data, then the command is sent.
void SendCmd(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  const uint32_t n = uint32_t(c.in.size() - 1);
  if (n > tq500::kCommandMaxLength) return c.refuseOutOfRange();
  if (!CommandWindowOk(c, w)) return;
  ext->accessors.writeWord(ext, w, TQ500_DPRAM_USER_CMD_LEN, uint16_t(n));
  // A zero-length command writes only its length word.
  if (n) ext->accessors.writeBlock(ext, w, TQ500_DPRAM_USER_CMD_DATA, c.in.data() + 1, uint16_t(n));
  c.replyResult(SendCardCommand(ext, w, CARD_CMD_USER_COMMAND) ? TQ500_RESULT_SUCCESS : TQ500_RESULT_NO_ANSWER);
}

// The stored reply is one status byte plus replyLen - 1 data bytes. With replyLen 5, the output
// needs 5 bytes: status first, then 4 data bytes.
void ReceiveCmd(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  // Taken whole under the lock the deferred routine stores replies under: a reply arriving
  // meanwhile waits for the copy to end and is never mixed into this one.
  uint8_t result = TQ500_RESULT_SUCCESS;
  KIRQL irql;
  KeAcquireSpinLock(&ext->replyLock, &irql);
  if (!ext->commandReceived || ext->replyLen == 0) {
    result = TQ500_RESULT_NO_COMMAND_REPLY;
  } else if (c.out.size() < ext->replyLen) {
    result = TQ500_RESULT_OUT_OF_RANGE;
  } else {
    c.out[0] = ext->replyStatus;
    std::memcpy(c.out.data() + 1, ext->replyData, ext->replyLen - 1u);
    c.replyLen = ext->replyLen;
  }
  // commandReceived is cleared on every path. A reply too long for the output is dropped, not kept
  // for a retry.
  ext->commandReceived = 0;
  if (result != TQ500_RESULT_NO_COMMAND_REPLY) ext->replyLen = 0;
  KeReleaseSpinLock(&ext->replyLock, irql);
  // On success the copy has already set replyLen. Any other outcome answers with a one-byte
  // result.
  if (result != TQ500_RESULT_SUCCESS) c.replyResult(result);
}

// The user-interrupt queue is emptied outside replyLock. Only the stored reply is dropped under
// the lock.
void ClearReceiveCmd(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  RingClear(&ext->userIntQueue);
  KIRQL irql;
  KeAcquireSpinLock(&ext->replyLock, &irql);
  ext->commandReceived = 0;
  ext->replyLen = 0;
  KeReleaseSpinLock(&ext->replyLock, irql);
  c.replyResult(TQ500_RESULT_SUCCESS);
}

// RUNNING waits kSettleMs and then reports success. STOPPED maps to NOT_RUNNING, and a failed wait
// or any other answer maps to NO_ANSWER.
void RunUserProgram(ControlCall& c) {
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  CardAnswer a = Exchange(c.ext, w, CARD_CMD_RUN_USER_PROGRAM, kAnswerWaitMs, &c.ext->cmdResponse);
  if (a.waitFailed) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  if (a.value == CARD_ANS_USER_PROGRAM_RUNNING) {
    PauseMs(kSettleMs);
    return c.replyResult(TQ500_RESULT_SUCCESS);
  }
  c.replyResult(a.value == CARD_ANS_USER_PROGRAM_STOPPED ? TQ500_RESULT_NOT_RUNNING : TQ500_RESULT_NO_ANSWER);
}

// The mirror of the run request: STOPPED is success, and RUNNING maps to NOT_RUNNING.
void EndUserProgram(ControlCall& c) {
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  CardAnswer a = Exchange(c.ext, w, CARD_CMD_END_USER_PROGRAM, kAnswerWaitMs, &c.ext->cmdResponse);
  if (a.waitFailed) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  if (a.value == CARD_ANS_USER_PROGRAM_STOPPED) return c.replyResult(TQ500_RESULT_SUCCESS);
  c.replyResult(a.value == CARD_ANS_USER_PROGRAM_RUNNING ? TQ500_RESULT_NOT_RUNNING : TQ500_RESULT_NO_ANSWER);
}

}  // namespace tq500drv
