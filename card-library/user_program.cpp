// The user callback for the card's unsolicited answers, and the card's user program.
#include "card-library/library_state.h"
#include "card-library/request.h"
#include "tq500_ioctl.h"

using namespace tq500lib;

uint16_t TQ500_InstallUserISR(uint8_t boardNo, UserIsrProc callback) {
  Trace("[DLL][VARN-KBX]:TQ500_InstallUserISR");
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoard(boardNo, &slot)) return r;
  if (state().userIsrTable[boardNo]) return 0;
  uint8_t reply[1] = {};
  uint32_t returned = 0;
  if (!Request(slot, tq500::IOCTL_TQ500_INSTALL_USER_ISR, {&boardNo, 1}, reply, &returned))
    return TQ500_RESULT_REQUEST_FAILED;
  // Reply 1 means the driver had a callback installed already; the driver side is in place either
  // way, so the callback is stored and the success is real.
  state().userIsrTable[boardNo] = callback;
  return 0;
}

uint16_t TQ500_RemoveUserISR(uint8_t boardNo) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoard(boardNo, &slot)) return r;
  if (!slot->boardEvent) return 0;
  uint8_t reply[1] = {};
  uint32_t returned = 0;
  // The driver answers with no bytes.
  if (!Request(slot, tq500::IOCTL_TQ500_REMOVE_USER_ISR, {&boardNo, 1}, reply, &returned))
    return TQ500_RESULT_REQUEST_FAILED;
  state().userIsrTable[boardNo] = nullptr;
  return 0;
}

uint16_t TQ500_ReadUserInttType(uint8_t boardNo, uint8_t* type) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoard(boardNo, &slot)) return r;
  *type = 0;
  if (!state().userIsrTable[boardNo]) return 0;
  uint8_t reply[1] = {};
  uint32_t returned = 0;
  if (!Request(slot, tq500::IOCTL_TQ500_READ_USER_INT_TYPE, {&boardNo, 1}, reply, &returned))
    return TQ500_RESULT_REQUEST_FAILED;
  *type = reply[0];
  return 0;
}

uint16_t TQ500_RunUserProgram(uint8_t boardNo, uint8_t window) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoard(boardNo, &slot)) return r;
  return RequestResult(slot, tq500::IOCTL_TQ500_RUN_USER_PROGRAM, {&window, 1});
}

uint16_t TQ500_EndUserProgram(uint8_t boardNo, uint8_t window) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoard(boardNo, &slot)) return r;
  return RequestResult(slot, tq500::IOCTL_TQ500_END_USER_PROGRAM, {&window, 1});
}
