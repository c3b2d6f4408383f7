// Sending one frame and handing received frames out one at a time from the card's two buffers.
#include "card-driver/card_exchange.h"
#include "card-driver/control_handlers.h"
#include "card-driver/mailbox.h"
#include "include/tq500_ioctl.h"

namespace tq500drv {
namespace {
constexpr uint8_t kReceiveWindow = 1;
}

void SendMsg(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  ext->accessors.writeBlock(ext, w, DPRAM_TX_FRAME, c.in.data() + 1, uint16_t(c.in.size() - 1));
  CardAnswer a = Exchange(ext, w, CARD_CMD_SEND_MSG, 20, &ext->txStatus);
  if (a.waitFailed) return c.replyResult(23);
  if (a.value == CARD_ANS_TX_OK) return c.replyResult(0);
  c.replyResult(a.value == CARD_ANS_TX_FAILED ? 22 : 23);
}

void RxMsgCount(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  const uint8_t w = c.inByte(0);
  if (!CommandWindowOk(c, w)) return;
  if (ext->rxRemaining == 0 && FetchReceiveBuffer(ext, w) != 0) return c.reply({23, 0, 0});
  const uint16_t n = uint16_t(ext->rxRemaining);
  c.reply({0, uint8_t(n), uint8_t(n >> 8)});
}

void ReceiveMsg(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  if (c.inByte(0) != 1) return c.replyResult(4);
  if (ext->rxRemaining == 0) {
    if (FetchReceiveBuffer(ext, kReceiveWindow) != 0 || ext->rxRemaining == 0)
      return c.replyResult(21);
  }
  uint8_t reply[tq500::kReceiveMsgReplySize];
  ext->accessors.readBlock(ext, kReceiveWindow,
                          uint16_t(ext->rxBase + tq500::kCardRxRecordSize * ext->rxReadIndex), reply + 1,
                          tq500::kCardRxRecordSize);
  ext->rxReadIndex = ext->rxReadIndex + 1;
  ext->rxRemaining = ext->rxRemaining - 1;
  uint8_t result = 0;
  if (ext->rxRemaining == 0) {
    // The card may refill the buffer only once it has it back.
    CardAnswer a = Exchange(ext, kReceiveWindow, CARD_CMD_RX_BUFFER_DONE, 20, &ext->cmdResponse);
    if (a.waitFailed || a.value != CARD_ANS_RX_BUFFER_RELEASED) result = 23;
  }
  if (result == 0 && (ext->driverFlags & DRIVER_FLAG_RX_OVERRUN)) result = 22;
  reply[0] = result;
  c.reply(reply, sizeof reply);
}

}  // namespace tq500drv
