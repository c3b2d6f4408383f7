// Direct access to the first 7000 bytes of the card's dual-ported RAM.
#include <algorithm>
#include <vector>

#include "card-library/library_state.h"
#include "card-library/request.h"
#include "tq500_ioctl.h"

using namespace tq500lib;

namespace {

// The window is bytes 0..6999. Word and double-word accesses stop one byte short of its end:
// their last reachable byte is 6998.
constexpr uint32_t kWindowSize = 7000;
constexpr uint16_t kLastByteOffset = 6999;
constexpr uint16_t kLastWordOffset = 6997;
constexpr uint16_t kLastDwordOffset = 6995;

// The standard checks, then the bound.
uint16_t CheckAccess(uint8_t boardNo, uint8_t port, bool inWindow, BoardSlot** slot) {
  if (uint16_t r = CheckBoardPort(boardNo, port, slot)) return r;
  return inWindow ? 0 : TQ500_RESULT_OUT_OF_RANGE;
}

bool BlockInWindow(uint16_t offset, uint16_t length) {
  return uint32_t{offset} + length <= kWindowSize;
}

// 16-bit port and offset, the request of the byte and word reads and writes.
void PutPortOffset16(uint8_t* p, uint8_t port, uint16_t offset) {
  PutLe16(p, port);
  PutLe16(p + 2, offset);
}

// One value read: the standard checks and the bound, then the request; the reply is the value.
uint16_t ReadValue(uint8_t boardNo, uint8_t port, bool inWindow, uint32_t code, std::span<const uint8_t> request,
                   std::span<uint8_t> reply) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckAccess(boardNo, port, inWindow, &slot)) return r;
  uint32_t returned = 0;
  return Request(slot, code, request, reply, &returned) ? 0 : TQ500_RESULT_REQUEST_FAILED;
}

// A byte or word written: 16-bit port, offset and value.
uint16_t WriteValue16(uint8_t boardNo, uint8_t port, uint16_t offset, bool inWindow, uint32_t code,
                      uint16_t value) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckAccess(boardNo, port, inWindow, &slot)) return r;
  uint8_t request[6];
  PutPortOffset16(request, port, offset);
  PutLe16(request + 4, value);
  return RequestResult(slot, code, request);
}

}  // namespace

uint16_t TQ500_DPRAMReadByte(uint8_t boardNo, uint8_t port, uint16_t offset, uint8_t* value) {
  uint8_t request[4];
  PutPortOffset16(request, port, offset);
  uint8_t reply[1] = {};
  if (uint16_t r = ReadValue(boardNo, port, offset <= kLastByteOffset, tq500::IOCTL_TQ500_DPRAM_READ_BYTE,
                             request, reply))
    return r;
  *value = reply[0];
  return 0;
}

uint16_t TQ500_DPRAMReadWord(uint8_t boardNo, uint8_t port, uint16_t offset, uint16_t* value) {
  uint8_t request[4];
  PutPortOffset16(request, port, offset);
  uint8_t reply[2] = {};
  if (uint16_t r = ReadValue(boardNo, port, offset <= kLastWordOffset, tq500::IOCTL_TQ500_DPRAM_READ_WORD,
                             request, reply))
    return r;
  *value = GetLe16(reply);
  return 0;
}

uint16_t TQ500_DPRAMReadDword(uint8_t boardNo, uint8_t port, uint16_t offset, uint32_t* value) {
  uint8_t request[8];
  PutLe32(request, port);
  PutLe32(request + 4, offset);
  uint8_t reply[4] = {};
  if (uint16_t r = ReadValue(boardNo, port, offset <= kLastDwordOffset, tq500::IOCTL_TQ500_DPRAM_READ_DWORD,
                             request, reply))
    return r;
  *value = GetLe32(reply);
  return 0;
}

uint16_t TQ500_DPRAMReadMultiByte(uint8_t boardNo, uint8_t port, uint16_t offset, uint8_t* buffer,
                                  uint16_t length) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckAccess(boardNo, port, BlockInWindow(offset, length), &slot)) return r;
  uint8_t request[5] = {port};
  PutLe16(request + 1, offset);
  PutLe16(request + 3, length);
  uint32_t returned = 0;
  // The reply is the RAM bytes themselves, straight into the caller's buffer.
  if (!Request(slot, tq500::IOCTL_TQ500_DPRAM_READ_BLOCK, request, {buffer, length}, &returned))
    return TQ500_RESULT_REQUEST_FAILED;
  return 0;
}

uint16_t TQ500_DPRAMWriteByte(uint8_t boardNo, uint8_t port, uint16_t offset, uint8_t value) {
  return WriteValue16(boardNo, port, offset, offset <= kLastByteOffset, tq500::IOCTL_TQ500_DPRAM_WRITE_BYTE, value);
}

uint16_t TQ500_DPRAMWriteWord(uint8_t boardNo, uint8_t port, uint16_t offset, uint16_t value) {
  return WriteValue16(boardNo, port, offset, offset <= kLastWordOffset, tq500::IOCTL_TQ500_DPRAM_WRITE_WORD, value);
}

uint16_t TQ500_DPRAMWriteDword(uint8_t boardNo, uint8_t port, uint16_t offset, uint32_t value) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckAccess(boardNo, port, offset <= kLastDwordOffset, &slot)) return r;
  uint8_t request[12];
  PutLe32(request, port);
  PutLe32(request + 4, offset);
  PutLe32(request + 8, value);
  return RequestResult(slot, tq500::IOCTL_TQ500_DPRAM_WRITE_DWORD, request);
}

namespace {

// Port, offset, then the bytes to write; `data` null means `length` copies of `fill`.
uint16_t WriteBlock(uint8_t boardNo, uint8_t port, uint16_t offset, const uint8_t* data,
                    uint8_t fill, uint16_t length) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckAccess(boardNo, port, BlockInWindow(offset, length), &slot)) return r;
  std::vector<uint8_t> request(3 + size_t{length}, fill);
  request[0] = port;
  PutLe16(request.data() + 1, offset);
  if (data && length) std::copy(data, data + length, request.begin() + 3);
  return RequestResult(slot, tq500::IOCTL_TQ500_DPRAM_WRITE_BLOCK, request);
}

}  // namespace

uint16_t TQ500_DPRAMWriteMultiByte(uint8_t boardNo, uint8_t port, uint16_t offset,
                                   const uint8_t* data, uint16_t length) {
  return WriteBlock(boardNo, port, offset, data, 0, length);
}

uint16_t TQ500_DPRAMMemset(uint8_t boardNo, uint8_t port, uint16_t offset, uint8_t fill,
                           uint16_t length) {
  return WriteBlock(boardNo, port, offset, nullptr, fill, length);
}
