// The user-interrupt path and the card's debug texts.
#include "card-driver/control_handlers.h"
#include "card-driver/event_queues.h"
#include "card-driver/named_events.h"
#include "tq500_ioctl.h"

namespace tq500drv {

// driverFlags is reset on every call. The named event is opened from the prefix and the first
// input byte only on the first install when none is held, and an open failure is ignored. The
// reply is the previous flag: 0 the first time, 1 on a repeat.
void InstallUserIsr(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  InterlockedExchange(&ext->driverFlags, ULONG{0});
  const uint8_t previous = ext->userIsrInstalled;
  if (!previous && !NamedEventHeld(&ext->userIntEvent))
    (void)NamedEventOpen(&ext->userIntEvent, kUserIntEventPrefix, c.inByte(0));
  ext->userIsrInstalled = 1;
  c.replyResult(previous);
}

// The event is closed only when an install is recorded. Either way the reply carries no data.
void RemoveUserIsr(ControlCall& c) {
  PWDM2_DEVICE_EXTENSION ext = c.ext;
  if (ext->userIsrInstalled) {
    ext->userIsrInstalled = 0;
    NamedEventClose(&ext->userIntEvent);
  }
  c.replyNothing();
}

void GetUserIntCount(ControlCall& c) {
  // One byte cannot tell a full queue of 256 from an empty one: report at most 255.
  const uint16_t n = RingCount(&c.ext->userIntQueue);
  c.replyResult(uint8_t(n > 255 ? 255 : n));
}

// An empty queue, where the pop fails, answers 0.
void ReadUserIntType(ControlCall& c) {
  uint8_t code = 0;
  if (!NT_SUCCESS(RingPop(&c.ext->userIntQueue, &code))) code = 0;
  c.replyResult(code);
}

// With no text queued the reply has no data. Otherwise it holds the popped text's len bytes.
void GetDebugText(ControlCall& c) {
  UCHAR text[kDebugEntrySize];
  ULONG len = 0;
  if (!DebugQueuePop(&c.ext->debugTextQueue, text, &len)) return c.replyNothing();
  c.reply(text, len);
}

void NoOperation(ControlCall& c) { c.replyNothing(); }

}  // namespace tq500drv
