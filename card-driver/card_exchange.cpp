#include "card-driver/card_exchange.h"

#include "card-driver/mailbox.h"
#include "platform/clocks.h"

namespace tq500drv {

CardAnswer Exchange(PWDM2_DEVICE_EXTENSION ext, UCHAR w, UCHAR command, USHORT ms,
                    std::atomic<ULONG>* slot, std::atomic<ULONG>* otherSlot) {
  *slot = 0;
  if (otherSlot) *otherSlot = 0;
  const auto answered = [slot, otherSlot] { return slot->load() != 0 || (otherSlot && otherSlot->load() != 0); };
  const int64_t deadline = platform::queryPerformanceCounter() + int64_t(ms) * 1'000'000;
  NTSTATUS s = SendCommandAndWait(ext, w, command, ms);
  // A late answer to an earlier command sets the same event, also after our reset: woken with our
  // slots still empty, wait on for the rest of our time.
  while (s == STATUS_SUCCESS && !answered()) {
    const int64_t left = deadline - platform::queryPerformanceCounter();
    if (left <= 0) break;
    KeResetEvent(&ext->responseEvent);
    if (answered()) break;  // the answer came before the reset
    LARGE_INTEGER timeout{-((left + 99) / 100)};
    s = KeWaitForSingleObject(&ext->responseEvent, Executive, KernelMode, FALSE, &timeout);
  }
  if (!NT_SUCCESS(s)) return {true, 0};
  return {false, slot->load()};
}

CardAnswer WaitMore(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT ms, std::atomic<ULONG>* slot) {
  NTSTATUS s = SendCommandAndWait(ext, w, 0, ms);
  if (!NT_SUCCESS(s)) return {true, 0};
  return {false, slot->load()};
}

bool CommandWindowOk(ControlCall& c, UCHAR w) {
  if (DpramRangeValid(c.ext, w, 0, TQ500_DPRAM_SIZE)) return true;
  c.refuseOutOfRange();
  return false;
}

void ClearDriverFlags(PWDM2_DEVICE_EXTENSION ext, ULONG bits) { InterlockedAnd(&ext->driverFlags, ~bits); }

void PauseMs(ULONG ms) { KeDelayMilliseconds(ms); }

}  // namespace tq500drv
