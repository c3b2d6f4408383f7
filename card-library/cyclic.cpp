// Messages that the card sends periodically by itself, kept in the card's own table.
#include "card-library/card_frame.h"
#include "card-library/library_state.h"
#include "card-library/request.h"
#include "tq500_ioctl.h"

using namespace tq500lib;

namespace {

// Enable, disable and delete share this shape: check the board and port, then send the port and
// message number and return the request's result.
uint16_t MessageRequest(uint8_t boardNo, uint8_t port, uint8_t messageNo, uint32_t code) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  const uint8_t request[2] = {port, messageNo};
  return RequestResult(slot, code, request);
}

}  // namespace

uint16_t TQ500_AddCyclicTxMsg(uint8_t boardNo, uint8_t port, uint8_t mode, uint32_t id,
                              uint8_t rtr, uint8_t dlc, const uint8_t* data, uint32_t period,
                              uint32_t repeatCount, uint8_t* messageNo) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  // Layout: the port, the 13-byte frame at 1 to 13, the period little-endian at 14 and the repeat
  // count at 18; bytes 22 to 24 stay zero.
  uint8_t request[25] = {port};
  EncodeCyclicFrame(mode, id, rtr, dlc, data, request + 1);
  PutLe32(request + 14, period);
  PutLe32(request + 18, repeatCount);
  uint8_t reply[2] = {};
  uint32_t returned = 0;
  if (!Request(slot, tq500::IOCTL_TQ500_ADD_CYCLIC_TX, request, reply, &returned))
    return TQ500_RESULT_REQUEST_FAILED;
  *messageNo = reply[1];
  return reply[0];
}

uint16_t TQ500_EnableCyclicTxMsg(uint8_t boardNo, uint8_t port, uint8_t messageNo) {
  return MessageRequest(boardNo, port, messageNo, tq500::IOCTL_TQ500_ENABLE_CYCLIC_TX);
}

uint16_t TQ500_DisableCyclicTxMsg(uint8_t boardNo, uint8_t port, uint8_t messageNo) {
  return MessageRequest(boardNo, port, messageNo, tq500::IOCTL_TQ500_DISABLE_CYCLIC_TX);
}

uint16_t TQ500_DeleteCyclicTxMsg(uint8_t boardNo, uint8_t port, uint8_t messageNo) {
  return MessageRequest(boardNo, port, messageNo, tq500::IOCTL_TQ500_DELETE_CYCLIC_TX);
}

uint16_t TQ500_CheckCyclicTxRestMsg(uint8_t boardNo, uint8_t port, uint8_t messageNo,
                                    uint32_t* rest) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  const uint8_t request[2] = {port, messageNo};
  uint8_t reply[5] = {};
  uint32_t returned = 0;
  if (!Request(slot, tq500::IOCTL_TQ500_CYCLIC_TX_REST, request, reply, &returned))
    return TQ500_RESULT_REQUEST_FAILED;
  *rest = GetLe32(reply + 1);
  return reply[0];
}
