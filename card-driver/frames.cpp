// Sending one frame and handing received frames out one at a time from the card's two buffers.
#include "card-driver/card_exchange.h"
#include "card-driver/control_handlers.h"
#include "card-driver/mailbox.h"
#include "tq500_ioctl.h"

namespace tq500drv {

void SendMsg(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  // Byte 0 of the input is the window; the remaining bytes are the frame. The frame is written
  // into the card's transmit area before the command tells the card to send it.
  ext->accessors.writeBlock(ext, w, TQ500_DPRAM_TX_FRAME, c.in.data() + 1, uint16_t(c.in.size() - 1));
  CardAnswer a = Exchange(ext, w, CARD_CMD_SEND_MSG, kAnswerWaitMs, &ext->txStatus);
  if (a.waitFailed) return c.replyResult(TQ500_RESULT_NO_ANSWER);
  if (a.value == CARD_ANS_TX_OK) return c.replyResult(TQ500_RESULT_SUCCESS);
  // Any answer other than TX_OK or TX_FAILED is reported as no answer.
  c.replyResult(a.value == CARD_ANS_TX_FAILED ? TQ500_RESULT_SEND_FAILED : TQ500_RESULT_NO_ANSWER);
}

void RxMsgCount(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  // A new buffer is fetched only when the current one is used up. The reply is the result followed
  // by the remaining count, low byte first, so 300 gives 0x2C then 0x01.
  if (ext->rxRemaining == 0 && FetchReceiveBuffer(ext, w) != TQ500_RESULT_SUCCESS) return c.reply({TQ500_RESULT_NO_ANSWER, 0, 0});
  const uint16_t n = uint16_t(ext->rxRemaining);
  c.reply({TQ500_RESULT_SUCCESS, uint8_t(n), uint8_t(n >> 8)});
}

void ReceiveMsg(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  // Accepts only port 1, and always reads records through kMailboxWindow.
  if (c.inByte(0) != 1) return c.replyResult(TQ500_RESULT_BAD_PORT);
  if (ext->rxRemaining == 0) {
    if (FetchReceiveBuffer(ext, kMailboxWindow) != TQ500_RESULT_SUCCESS || ext->rxRemaining == 0)
      return c.replyResult(TQ500_RESULT_NO_FRAME);
  }
  uint8_t reply[tq500::kReceiveMsgReplySize];
  // Record n lies at rxBase + n * kCardRxRecordSize, cut to 16 bits. It goes into the reply after
  // the result byte.
  ext->accessors.readBlock(ext, kMailboxWindow,
                          uint16_t(ext->rxBase + tq500::kCardRxRecordSize * ext->rxReadIndex), reply + 1,
                          tq500::kCardRxRecordSize);
  ext->rxReadIndex = ext->rxReadIndex + 1;
  ext->rxRemaining = ext->rxRemaining - 1;
  uint8_t result = TQ500_RESULT_SUCCESS;
  if (ext->rxRemaining == 0) {
    // The card may refill the buffer only once it has it back.
    CardAnswer a = Exchange(ext, kMailboxWindow, CARD_CMD_RX_BUFFER_DONE, kAnswerWaitMs, &ext->cmdResponse);
    if (a.waitFailed || a.value != CARD_ANS_RX_BUFFER_RETURNED) result = TQ500_RESULT_NO_ANSWER;
  }
  // The overrun flag turns success into FRAMES_LOST but is not cleared here. When the hand-back
  // fails, the record is still in the reply and the indexes have already moved on.
  if (result == TQ500_RESULT_SUCCESS && (ext->driverFlags & DRIVER_FLAG_RX_OVERRUN)) result = TQ500_RESULT_FRAMES_LOST;
  reply[0] = result;
  c.reply(reply, sizeof reply);
}

}  // namespace tq500drv
