// The interrupt routine takes the card's answer byte; the deferred routine files it.
#include "card-driver/device_extension.h"
#include "card-driver/dpram_accessors.h"
#include "card-driver/driver.h"
#include "card-driver/event_queues.h"
#include "card-driver/mailbox.h"
#include "card-driver/named_events.h"

namespace {

// The code a user-command reply is queued as for the user callback (TQ500_ReadUserInttType).
constexpr UCHAR kUserIntCommandReply = 0xD1;

enum class Slot { None, Rx, Tx, Mode, Cyclic, Loader, Command };

// Ranges depend on the order of the answer constants: any value from CARD_ANS_RX_BUFFER_A through
// CARD_ANS_RX_EMPTY counts as Rx. Answers outside every range are returned as None and handled
// separately by the deferred routine.
Slot slotOf(UCHAR answer) {
  if (answer >= CARD_ANS_RX_BUFFER_A && answer <= CARD_ANS_RX_EMPTY) return Slot::Rx;
  if (answer == CARD_ANS_TX_OK || answer == CARD_ANS_TX_FAILED) return Slot::Tx;
  if (answer == CARD_ANS_MODE_FIRMWARE || answer == CARD_ANS_MODE_LOADER) return Slot::Mode;
  if (answer == CARD_ANS_CYCLIC_OK || answer == CARD_ANS_CYCLIC_FAILED) return Slot::Cyclic;
  if (answer >= CARD_ANS_LOADER_FIRST && answer <= CARD_ANS_LOADER_LAST) return Slot::Loader;
  switch (answer) {
    case CARD_ANS_STATUS_UPDATED:
    case CARD_ANS_SOFT_BUFFER_CLEARED:
    case CARD_ANS_BUFFER_STATUS_CLEARED:
    case CARD_ANS_RX_BUFFER_RETURNED:
    case CARD_ANS_TX_SOFT_BUFFER_CLEARED:
    case CARD_ANS_RX_SOFT_BUFFER_CLEARED:
    case CARD_ANS_SOFT_RESET_DONE:
    case CARD_ANS_CONTROLLER_SWITCHED:
    case CARD_ANS_SYSTEM_MSG_OK:
    case CARD_ANS_SYSTEM_MSG_REFUSED:
    case CARD_ANS_REG_VALUE:
    case CARD_ANS_CONFIG_FAILED:
    case CARD_ANS_CONFIG_OK:
    case CARD_ANS_USER_PROGRAM_STOPPED:
    case CARD_ANS_DATE_TIME_OK:
    case CARD_ANS_DATE_TIME_REFUSED:
    case CARD_ANS_USER_PROGRAM_RUNNING:
    case CARD_ANS_FIRMWARE_RESET:
      return Slot::Command;
    default:
      return Slot::None;
  }
}

// Null only for Slot::None, which the deferred routine filters out before calling.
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
  UCHAR length = ext->accessors.readByte(ext, kMailboxWindow, TQ500_DPRAM_DEBUG_LEN);
  // A length above the maximum drops the text without signalling; a length of 0 queues an empty
  // text.
  if (length > TQ500_DPRAM_DEBUG_TEXT_MAX) return;
  UCHAR text[TQ500_DPRAM_DEBUG_TEXT_MAX];
  ext->accessors.readBlock(ext, kMailboxWindow, TQ500_DPRAM_DEBUG_TEXT, text, length);
  DebugQueuePush(&ext->debugTextQueue, text, length);
  NamedEventSignal(&ext->debugEvent);
}

void fileCommandReply(PWDM2_DEVICE_EXTENSION ext) {
  USHORT n = ext->accessors.readWord(ext, kMailboxWindow, TQ500_DPRAM_REPLY_LEN);
  UCHAR data[TQ500_REPLY_MAX];
  // Valid lengths run from 1 to TQ500_REPLY_MAX; replyLen is always one more than the data, and 1
  // with an out-of-range status for an invalid length.
  bool valid = n >= 1 && n <= TQ500_REPLY_MAX;
  if (valid) ext->accessors.readBlock(ext, kMailboxWindow, TQ500_DPRAM_REPLY_DATA, data, n);
  // The reply is read outside the lock and copied under replyLock, so a reader never sees data,
  // status and length from different replies.
  KeAcquireSpinLockAtDpcLevel(&ext->replyLock);
  if (valid) {
    std::copy(data, data + n, ext->replyData);
    ext->replyStatus = 0;
    ext->replyLen = static_cast<USHORT>(n + 1);
  } else {
    ext->replyStatus = TQ500_RESULT_OUT_OF_RANGE;
    ext->replyLen = 1;
  }
  KeReleaseSpinLockFromDpcLevel(&ext->replyLock);
  ext->commandReceived = 1;
  // The user side is told through the board event, with 0xD1 queued as the reply's code.
  if (ext->userIsrInstalled) {
    RingPush(&ext->userIntQueue, kUserIntCommandReply);
    NamedEventSignal(&ext->boardEvent);
  }
}

}  // namespace

BOOLEAN EvtInterruptIsr(WDFINTERRUPT interrupt, ULONG) {
  PWDM2_DEVICE_EXTENSION ext = GetDeviceExtension(WdfInterruptGetDevice(interrupt));
  // Returns FALSE without touching the card when no pending check is installed or nothing is
  // pending.
  if (!ext->accessors.interruptPending || !ext->accessors.interruptPending(ext)) return FALSE;
  // Card interrupts stay off until the end of the deferred routine, so lastResponse, the only
  // channel to that routine, cannot be overwritten before it is read.
  SetCardInterrupt(ext, FALSE);
  ext->lastResponse = ext->accessors.readAnswer(ext, kMailboxWindow);
  // If the deferred routine cannot be queued, interrupts are turned back on and the interrupt is
  // reported as not handled.
  if (!WdfInterruptQueueDpcForIsr(interrupt)) {
    SetCardInterrupt(ext, TRUE);
    return FALSE;
  }
  return TRUE;
}

void EvtInterruptDpc(WDFINTERRUPT interrupt, WDFOBJECT) {
  PWDM2_DEVICE_EXTENSION ext = GetDeviceExtension(WdfInterruptGetDevice(interrupt));
  // Read once, so the whole routine acts on a single answer.
  const UCHAR answer = ext->lastResponse;
  Slot slot = slotOf(answer);
  if (slot != Slot::None) {
    // TX failure also sets a flag through InterlockedOr, which leaves it set until something
    // clears it.
    if (answer == CARD_ANS_TX_FAILED) InterlockedOr(&ext->driverFlags, DRIVER_FLAG_TX_REFUSED);
    *slotField(ext, slot) = answer;
    // One event serves every slot; each waiter checks its own field after waking.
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
    // Strided boards need this rearm write; the barrier orders it before the interrupt is switched
    // back on.
    WRITE_REGISTER_UCHAR(ext->bar[0], TQ500_STRIDED_REARM, TQ500_STRIDED_REARM_VALUE);
    KeMemoryBarrier();
  }
  SetCardInterrupt(ext, TRUE);
}
