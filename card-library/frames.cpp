// Sending and receiving CAN frames through the card.
#include <cstring>

#include "card-library/card_frame.h"
#include "card-library/library_state.h"
#include "card-library/request.h"
#include "platform/clocks.h"
#include "tq500_ioctl.h"

using namespace tq500lib;

namespace {


// A receive counts toward a batch when it succeeded or delivered a frame with the frames-lost
// result. Any other result leaves the batch count unchanged, so the next attempt writes into the
// same packet again.
bool Counted(uint16_t result) { return result == 0 || result == TQ500_RESULT_FRAMES_LOST; }

double ElapsedMs(int64_t start) {
  int64_t frequency = state().perfFrequency;
  // The stored frequency is set at library load. If it is not positive, the clock is asked again
  // here, so a zero in the record does not reach the division. Example: a frequency of 10,000,000
  // and a counter difference of 25,000 give 2.5 ms.
  if (frequency <= 0) frequency = platform::queryPerformanceFrequency();
  return static_cast<double>(platform::queryPerformanceCounter() - start) * 1000.0 /
         static_cast<double>(frequency);
}

}  // namespace

uint16_t TQ500_SendWithoutStruct(uint8_t boardNo, uint8_t port, uint8_t mode, uint32_t id,
                                 uint8_t rtr, uint8_t dlc, const uint8_t* data) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  // The request is the port byte followed by the encoded frame, so the buffer and the length are
  // each one byte more than the encoded frame.
  uint8_t request[1 + kCardFrameMax];
  request[0] = port;
  size_t length = 1 + EncodeSendFrame(mode, id, rtr, dlc, data, request + 1);
  return RequestResult(slot, tq500::IOCTL_TQ500_SEND_MSG, {request, length});
}

uint16_t TQ500_SendMsg(uint8_t boardNo, uint8_t port, const CanPacket* packet) {
  return TQ500_SendWithoutStruct(boardNo, port, packet->mode, packet->id, packet->rtr, packet->dlc,
                                 packet->data);
}

uint16_t TQ500_ReceiveWithoutStruct(uint8_t boardNo, uint8_t port, uint8_t* mode, uint32_t* id,
                                    uint8_t* rtr, uint8_t* dlc, uint8_t* data, uint32_t* timeHigh,
                                    uint32_t* timeLow) {
  Trace("[DLL][VARN-TQ500]:TQ500_ReceiveWithoutStruct");
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  uint8_t reply[tq500::kReceiveMsgReplySize] = {};
  uint32_t returned = 0;
  if (!Request(slot, tq500::IOCTL_TQ500_RECEIVE_MSG, {&port, 1}, reply, &returned))
    return TQ500_RESULT_REQUEST_FAILED;
  // Under two bytes, no receive record arrived. Every output except the data buffer is zeroed, and
  // with exactly one byte the card's result byte is returned as is.
  if (returned < 2) {
    *mode = 0;
    *id = 0;
    *rtr = 0;
    *dlc = 0;
    *timeHigh = 0;
    *timeLow = 0;
    // A success without even the result byte is no frame; never let it pass for one.
    if (returned == 0) return TQ500_RESULT_NO_ANSWER;
    return reply[0];
  }
  const DecodedFrame f = DecodeRxRecord(reply + 1, data);
  *mode = f.mode;
  *id = f.id;
  *rtr = f.rtr;
  *dlc = f.dlc;
  *timeHigh = f.timeHigh;
  *timeLow = f.timeLow;
  return reply[0];
}

uint16_t TQ500_ReceiveMsg(uint8_t boardNo, uint8_t port, CanPacket* packet) {
  uint32_t timeHigh = 0, timeLow = 0;
  uint16_t result = TQ500_ReceiveWithoutStruct(boardNo, port, &packet->mode, &packet->id,
                                               &packet->rtr, &packet->dlc, packet->data, &timeHigh,
                                               &timeLow);
  // The high word goes above the low one: high 1 and low 5 give 0x100000005. The stamp is written
  // on every path and stays 0 unless a record was decoded.
  packet->timeStamp = uint64_t{timeHigh} << 32 | timeLow;
  return result;
}

uint32_t TQ500_ReceiveMultiMsg(uint8_t boardNo, uint8_t port, uint32_t count, uint16_t timeLimitMs,
                               CanPacket* packets) {
  Trace("[DLL][VARN-TQ500]:TQ500_ReceiveMultiMsg");
  // A count of 0 returns before any receive, so packets is not touched then.
  if (count == 0) return 0;
  const int64_t start = platform::queryPerformanceCounter();
  uint32_t n = 0;
  for (;;) {
    // The time limit is checked after each attempt, so at least one receive happens even with a
    // limit of 0. Failed attempts repeat without pause until the count or the limit is reached,
    // and only packets[0..n-1] hold frames on return.
    if (Counted(TQ500_ReceiveMsg(boardNo, port, &packets[n])) && ++n == count) return n;
    if (ElapsedMs(start) >= timeLimitMs) return n;
  }
}

uint32_t TQ500_ReceiveMultiMsgWithoutStruct(uint8_t boardNo, uint8_t port, uint32_t count,
                                            uint16_t timeLimitMs, uint8_t* modes, uint32_t* ids,
                                            uint8_t* rtrs, uint8_t* dlcs, uint8_t* data,
                                            uint32_t* timeHighs, uint32_t* timeLows) {
  Trace("[DLL][VARN-TQ500]:TQ500_ReceiveMultiMsg");
  if (count == 0) return 0;
  const int64_t start = platform::queryPerformanceCounter();
  uint32_t n = 0;
  for (;;) {
    // The data array holds 8 bytes per frame, so frame 3 starts at byte 24. n is widened to size_t
    // before the multiply.
    uint16_t r = TQ500_ReceiveWithoutStruct(boardNo, port, &modes[n], &ids[n], &rtrs[n], &dlcs[n],
                                            &data[8 * size_t{n}], &timeHighs[n], &timeLows[n]);
    if (Counted(r) && ++n == count) return n;
    if (ElapsedMs(start) >= timeLimitMs) return n;
  }
}

// Every failure returns 0, including a bad board or port and a nonzero card result, which is the
// same value as an empty queue.
uint16_t TQ500_RxMsgCount(uint8_t boardNo, uint8_t port) {
  Trace("[DLL][VARN-KBX]:TQ500_RxMsgCount");
  BoardSlot* slot = nullptr;
  if (CheckBoardPort(boardNo, port, &slot)) return 0;
  uint8_t reply[3] = {};
  uint32_t returned = 0;
  if (!Request(slot, tq500::IOCTL_TQ500_RX_MSG_COUNT, {&port, 1}, reply, &returned)) return 0;
  // The answer needs all 3 bytes: a zero result byte first, then the 16-bit count from bytes 1 and
  // 2.
  if (returned < 3 || reply[0] != 0) return 0;
  return GetLe16(reply + 1);
}
