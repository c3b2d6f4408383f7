// The interrupt routine takes the card's answer byte; the deferred routine files it.
#include "card-driver/device_extension.h"
#include "card-driver/dpram_accessors.h"
#include "card-driver/driver.h"
#include "card-driver/event_queues.h"
#include "card-driver/mailbox.h"
#include "card-driver/named_events.h"

namespace {

constexpr UCHAR kMailboxWindow = 1;

enum class Slot { None, Rx, Tx, Mode, Cyclic, Loader, Command };

Slot slotOf(UCHAR answer) {
  if (answer >= 0xD1 && answer <= 0xD5) return Slot::Rx;
  if (answer == 0xD7 || answer == 0xD8) return Slot::Tx;
  if (answer == 0xF0 || answer == 0xF1) return Slot::Mode;
  if (answer == 0xF4 || answer == 0xF5) return Slot::Cyclic;
  if (answer >= 0xE0 && answer <= 0xE9) return Slot::Loader;
  switch (answer) {
    case 0xD6: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xEA: case 0xEB: case 0xEE:
    case 0xEF: case 0xF3: case 0xF6: case 0xF7: case 0xFA: case 0xFB: case 0xFC: case 0xFD: case 0xFE:
      return Slot::Command;
    default:
      return Slot::None;
  }
}

std::atomic<ULONG>* slotField(PWDM2_DEVICE_EXTENSION ext, Slot slot) {
  switch (slot) {
    case Slot::Rx: return &ext->rxStatus;
    case Slot::Tx: return &ext->txStatus;
    case Slot::Mode: return &ext->modeStatus;
    case Slot::Cyclic: return &ext->cyclicStatus;
    case Slot::Loader: return &ext->loaderStatus;
    case Slot::Command: return &ext->cmdResponse;
    case Slot::None: break;
  }
  return nullptr;
}

void fileDebugText(PWDM2_DEVICE_EXTENSION ext) {
  UCHAR length = ext->accessors.readByte(ext, kMailboxWindow, DPRAM_DEBUG_LEN);
  if (length > kMaxDebugText) return;
  UCHAR text[kMaxDebugText];
  ext->accessors.readBlock(ext, kMailboxWindow, DPRAM_DEBUG_TEXT, text, length);
  DebugQueuePush(&ext->debugTextQueue, text, length);
  NamedEventSignal(&ext->debugEvent);
}

void fileCommandReply(PWDM2_DEVICE_EXTENSION ext) {
  USHORT n = ext->accessors.readWord(ext, kMailboxWindow, DPRAM_REPLY_LEN);
  UCHAR data[kMaxReplyData];
  bool valid = n >= 1 && n <= kMaxReplyData;
  if (valid) ext->accessors.readBlock(ext, kMailboxWindow, DPRAM_REPLY_DATA, data, n);
  KeAcquireSpinLockAtDpcLevel(&ext->replyLock);
  if (valid) {
    std::copy(data, data + n, ext->replyData);
    ext->replyStatus = 0;
    ext->replyLen = static_cast<USHORT>(n + 1);
  } else {
    ext->replyStatus = 25;
    ext->replyLen = 1;
  }
  KeReleaseSpinLockFromDpcLevel(&ext->replyLock);
  ext->commandReceived = 1;
  if (ext->userIsrInstalled) {
    RingPush(&ext->userIntQueue, 0xD1);
    NamedEventSignal(&ext->boardEvent);
  }
}

}  // namespace

BOOLEAN EvtInterruptIsr(WDFINTERRUPT interrupt, ULONG) {
  PWDM2_DEVICE_EXTENSION ext = GetDeviceExtension(WdfInterruptGetDevice(interrupt));
  if (!ext->accessors.interruptPending || !ext->accessors.interruptPending(ext)) return FALSE;
  SetCardInterrupt(ext, FALSE);
  ext->lastResponse = ext->accessors.readAnswer(ext, kMailboxWindow);
  if (!WdfInterruptQueueDpcForIsr(interrupt)) {
    SetCardInterrupt(ext, TRUE);
    return FALSE;
  }
  return TRUE;
}

void EvtInterruptDpc(WDFINTERRUPT interrupt, WDFOBJECT) {
  PWDM2_DEVICE_EXTENSION ext = GetDeviceExtension(WdfInterruptGetDevice(interrupt));
  const UCHAR answer = ext->lastResponse;
  Slot slot = slotOf(answer);
  if (slot != Slot::None) {
    if (answer == CARD_ANS_TX_FAILED) InterlockedOr(&ext->driverFlags, DRIVER_FLAG_TX_REFUSED);
    *slotField(ext, slot) = answer;
    KeSetEvent(&ext->responseEvent, IO_NO_INCREMENT, FALSE);
  } else if (answer == CARD_ANS_DEBUG_TEXT) {
    fileDebugText(ext);
  } else if (answer == CARD_ANS_COMMAND_REPLY) {
    fileCommandReply(ext);
  } else if (ext->userIsrInstalled) {
    RingPush(&ext->userIntQueue, answer);  // dropped when full; the event is signalled anyway
    NamedEventSignal(&ext->userIntEvent);
  }
  if (ext->boardKind == BoardKindStrided) {
    WRITE_REGISTER_UCHAR(ext->bar[0], STRIDED_REG_INT_REARM, 4);
    KeMemoryBarrier();
  }
  SetCardInterrupt(ext, TRUE);
}
