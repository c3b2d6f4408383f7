// Interrupt codes and free-form command packets exchanged with the program on the card.
#include <cstring>

#include "card-library/library_state.h"
#include "card-library/request.h"
#include "tq500_ioctl.h"

using namespace tq500lib;

namespace {

// Codes above this are refused with OUT_OF_RANGE before any request is made.
constexpr uint8_t kMaxInterruptCode = 223;

}  // namespace

uint16_t TQ500_DPRAMInttToTQ500(uint8_t boardNo, uint8_t port, uint8_t code) {
  BoardSlot* slot = nullptr;
  // Any nonzero check result is passed back unchanged.
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  if (code > kMaxInterruptCode) return TQ500_RESULT_OUT_OF_RANGE;
  // The request is two bytes: the port, then the code.
  const uint8_t request[2] = {port, code};
  return RequestResult(slot, tq500::IOCTL_TQ500_INTERRUPT_CARD, request);
}

uint16_t TQ500_SendCmd(uint8_t boardNo, uint8_t port, const uint8_t* command, uint16_t length) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  // Checking the length first keeps the copy within request, which holds at most kCommandMaxLength
  // command bytes after the port byte; length 5 sends 6 bytes.
  if (length == 0 || length > tq500::kCommandMaxLength) return TQ500_RESULT_OUT_OF_RANGE;
  uint8_t request[1 + tq500::kCommandMaxLength];
  request[0] = port;
  std::memcpy(request + 1, command, length);
  return RequestResult(slot, tq500::IOCTL_TQ500_SEND_CMD, {request, 1u + length});
}

uint16_t TQ500_ReceiveCmd(uint8_t boardNo, uint8_t port, uint8_t* buffer, uint16_t* length) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  uint8_t reply[tq500::kReceiveCmdBufferSize] = {};
  uint32_t returned = 0;
  if (!Request(slot, tq500::IOCTL_TQ500_RECEIVE_CMD, {&port, 1}, reply, &returned))
    return TQ500_RESULT_REQUEST_FAILED;
  // One byte is only a result; nothing at all means nothing was delivered.
  if (returned == 0) return TQ500_RESULT_NO_COMMAND_REPLY;
  // Otherwise the first byte is skipped and the rest is the command: returned 9 gives *length 8
  // from reply bytes 1 to 8, so buffer must take returned - 1 bytes.
  if (returned == 1) return reply[0];
  const uint16_t count = static_cast<uint16_t>(returned - 1);
  *length = count;
  std::memcpy(buffer, reply + 1, count);
  return 0;
}

uint16_t TQ500_ClearReceiveCmd(uint8_t boardNo, uint8_t port) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  return RequestResult(slot, tq500::IOCTL_TQ500_CLEAR_RECEIVE_CMD, {&port, 1});
}

// Ignores its argument, reaches no driver and always returns 0.
uint16_t TQ500_InttForDebugMonitor(uint32_t) { return 0; }
