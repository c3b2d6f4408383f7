// Commands to the card, the wait for their answers and the card interrupt switch.
#include "card-driver/mailbox.h"

#include <cstring>

#include "card-driver/dpram_accessors.h"
#include "card-driver/event_queues.h"

namespace {
// The strided bridge may drop a write: a command is read back up to this many times, with a short
// pause between tries that gives the processor away, about 10 ms in all on an idle machine.
constexpr unsigned kCommandEchoTries = 10000;
constexpr ULONG kCommandEchoPauseUs = 1;
constexpr unsigned kFetchPolls = 10000;
constexpr ULONG kFetchPollStepUs = 2;
constexpr unsigned kInterruptSwitchTries = 50;
// On a busy machine each pause may last a time slice, and all the tries of a poll would outlast
// the client's wait for the request: a poll also ends once it has lasted 100 ms (the card's
// processor had its turns by then), after at least 100 tries.
constexpr unsigned kLeastTries = 100;
constexpr ULONGLONG kBusyPollTime = 100 * 10000;  // 100 ns units

bool PollOver(unsigned tries, unsigned most, ULONGLONG start) {
  return tries >= most || (tries >= kLeastTries && KeQueryInterruptTime() - start >= kBusyPollTime);
}
}  // namespace

BOOLEAN SendCardCommand(PWDM2_DEVICE_EXTENSION ext, UCHAR w, UCHAR command) {
  ext->accessors.writeCommand(ext, w, command);
  if (ext->boardKind != BoardKindStrided) return TRUE;
  // Read the command back until it stands, writing it again after each pause.
  const ULONGLONG start = KeQueryInterruptTime();
  for (unsigned i = 0; !PollOver(i, kCommandEchoTries, start); ++i) {
    if (ext->accessors.readByte(ext, w, TQ500_DPRAM_COMMAND) == command) {
      ext->accessors.latchClear(ext);
      return TRUE;
    }
    KeStallExecutionProcessor(kCommandEchoPauseUs);
    ext->accessors.writeCommand(ext, w, command);
  }
  return FALSE;
}

NTSTATUS SendCommandAndWait(PWDM2_DEVICE_EXTENSION ext, UCHAR w, UCHAR command, USHORT milliseconds) {
  KeResetEvent(&ext->responseEvent);
  // A command the card never got has no answer to wait for.
  if (command != 0 && !SendCardCommand(ext, w, command)) return STATUS_UNSUCCESSFUL;
  LARGE_INTEGER timeout = RelativeMilliseconds(milliseconds);
  return KeWaitForSingleObject(&ext->responseEvent, Executive, KernelMode, FALSE, &timeout);
}

UCHAR FetchReceiveBuffer(PWDM2_DEVICE_EXTENSION ext, UCHAR w) {
  ext->rxStatus = 0;
  if (!SendCardCommand(ext, w, CARD_CMD_RX_BUFFER_REQUEST)) return TQ500_RESULT_NO_ANSWER;
  ULONG answer = 0;
  const ULONGLONG start = KeQueryInterruptTime();
  for (unsigned polls = 0;; ++polls) {
    answer = ext->rxStatus;
    if (answer == CARD_ANS_RX_EMPTY) return TQ500_RESULT_NO_FRAME;
    if (answer >= CARD_ANS_RX_BUFFER_A && answer <= CARD_ANS_RX_BUFFER_B_OVERRUN) break;
    if (PollOver(polls, kFetchPolls, start)) return TQ500_RESULT_NO_ANSWER;
    KeStallExecutionProcessor(kFetchPollStepUs);
  }
  bool bufferA = answer == CARD_ANS_RX_BUFFER_A || answer == CARD_ANS_RX_BUFFER_A_OVERRUN;
  ext->rxBase = bufferA ? TQ500_DPRAM_RX_BUFFER_A : TQ500_DPRAM_RX_BUFFER_B;
  ULONG count = ext->accessors.readByte(ext, w, bufferA ? TQ500_DPRAM_RX_COUNT_A : TQ500_DPRAM_RX_COUNT_B);
  if (answer == CARD_ANS_RX_BUFFER_A_OVERRUN || answer == CARD_ANS_RX_BUFFER_B_OVERRUN)
    InterlockedOr(&ext->driverFlags, DRIVER_FLAG_RX_OVERRUN);
  ext->rxRemaining = count > TQ500_RX_RECORDS_PER_BUFFER ? 0 : count;
  ext->rxReadIndex = 0;
  return TQ500_RESULT_SUCCESS;
}

void SetCardInterrupt(PWDM2_DEVICE_EXTENSION ext, BOOLEAN on) {
  if (ext->boardKind == BoardKindStrided)
    WRITE_REGISTER_UCHAR(ext->bar[0], TQ500_STRIDED_INT_CONTROL, on ? TQ500_STRIDED_INT_ENABLE : 0);
  else
    WRITE_REGISTER_ULONG(ext->bar[0], TQ500_DIRECT_INTCSR, on ? TQ500_DIRECT_INTCSR_ON : 0);
  KeMemoryBarrier();
}

BOOLEAN SetCardInterruptChecked(PWDM2_DEVICE_EXTENSION ext, BOOLEAN on) {
  if (ext->boardKind == BoardKindStrided) {
    if (on) {
      WRITE_REGISTER_UCHAR(ext->bar[0], TQ500_STRIDED_REARM, TQ500_STRIDED_REARM_VALUE);
      KeMemoryBarrier();
    }
    for (unsigned i = 0; i < kInterruptSwitchTries; ++i) {
      WRITE_REGISTER_UCHAR(ext->bar[0], TQ500_STRIDED_INT_CONTROL, on ? TQ500_STRIDED_INT_ENABLE : 0);
      KeMemoryBarrier();
      UCHAR v = READ_REGISTER_UCHAR(ext->bar[0], TQ500_STRIDED_INT_CONTROL);
      if (on && (v & TQ500_STRIDED_INT_ENABLE)) return TRUE;
      if (!on && !(v & TQ500_STRIDED_INT_ENABLE)) {
        WRITE_REGISTER_UCHAR(ext->bar[0], TQ500_STRIDED_REARM, TQ500_STRIDED_REARM_VALUE);
        KeMemoryBarrier();
        return TRUE;
      }
    }
    return FALSE;
  }
  for (unsigned i = 0; i < kInterruptSwitchTries; ++i) {
    WRITE_REGISTER_ULONG(ext->bar[0], TQ500_DIRECT_INTCSR, on ? TQ500_DIRECT_INTCSR_ON : 0);
    KeMemoryBarrier();
    ULONG v = READ_REGISTER_ULONG(ext->bar[0], TQ500_DIRECT_INTCSR);
    if (on && (v & TQ500_DIRECT_INTCSR_ON) != 0) return TRUE;
    if (!on && (v & (TQ500_DIRECT_INTCSR_ON | TQ500_DIRECT_INTCSR_PENDING)) == 0) return TRUE;
  }
  return FALSE;
}

void ResetBoardState(PWDM2_DEVICE_EXTENSION ext) {
  ext->rxReadIndex = 0;
  ext->rxRemaining = 0;
  ext->rxStatus = 0;
  ext->txStatus = 0;
  ext->modeStatus = 0;
  ext->cyclicStatus = 0;
  ext->cmdResponse = 0;
  ext->loaderStatus = 0;
  InterlockedExchange(&ext->driverFlags, ULONG{0});
  ext->rxBase = 0;
  ext->commandReceived = 0;
  RingClear(&ext->userIntQueue);
  KIRQL irql;
  KeAcquireSpinLock(&ext->replyLock, &irql);
  ext->replyLen = 0;
  ext->replyStatus = 0;
  std::memset(ext->replyData, 0, sizeof ext->replyData);
  KeReleaseSpinLock(&ext->replyLock, irql);
}
