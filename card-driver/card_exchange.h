// The command-and-answer step that nearly every request is made of, and the checks and pauses
// the requests share.
#pragma once
#include <atomic>
#include <cstdint>

#include "card-driver/control_call.h"

namespace tq500drv {

struct CardAnswer {
  bool waitFailed;  // the wait failed (not a time-out), or the command never stood: result 23
  ULONG value;      // the slot after the wait; 0 when no answer came
};

// Waits of the exchange steps, in milliseconds.
constexpr USHORT kAnswerWaitMs = 20;          // an ordinary command's answer
constexpr USHORT kFirmwareStartWaitMs = 3000; // the firmware starting, or resetting, and answering
constexpr USHORT kStatusUpdateWaitMs = 3000;  // the card gathering a port's status
constexpr USHORT kModeAnswerWaitMs = 100;     // the mode answer that follows a firmware reset or start
// Pauses that let the card settle before the next step.
constexpr ULONG kSettleMs = 10;               // after a switch or a status read
constexpr ULONG kFirmwareSettleMs = 100;      // after the firmware started or the mode changed

// Clears the slot, sends the command through window w and waits up to ms for an answer in it.
// A command the card may also answer in a second group (a firmware start refused by the loader)
// names that group's slot too: it is cleared as well, and an answer in either ends the wait. An
// answer filed in any other slot, such as a late answer to an earlier command, does not. The
// value is the first slot's.
CardAnswer Exchange(PWDM2_DEVICE_EXTENSION ext, UCHAR w, UCHAR command, USHORT ms,
                    std::atomic<ULONG>* slot, std::atomic<ULONG>* otherSlot = nullptr);
// Waits up to ms for any answer without sending a command; the slot is left as it is.
CardAnswer WaitMore(PWDM2_DEVICE_EXTENSION ext, UCHAR w, USHORT ms, std::atomic<ULONG>* slot);

// True when the whole RAM, mailbox included, is reachable through window w; otherwise the
// request is refused and nothing is touched.
bool CommandWindowOk(ControlCall& c, UCHAR w);

void ClearDriverFlags(PWDM2_DEVICE_EXTENSION ext, ULONG bits);

// A pause that keeps the request (and the card's queue) waiting.
void PauseMs(ULONG ms);

}  // namespace tq500drv
