#include "card-driver/card_exchange.h"

#include "card-driver/mailbox.h"

namespace tq500drv {

CardAnswer Exchange(PWDM2_DEVICE_EXTENSION ext, UCHAR w, UCHAR command, USHORT ms,
                    std::atomic<ULONG>* slot) {
  *slot = 0;
  NTSTATUS s = SendCommandAndWait(ext, w, command, ms);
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
