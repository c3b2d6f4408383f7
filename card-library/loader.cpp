// The card's firmware loader: open it, read and delete the stored firmware, download a new one as a
// description block and data blocks, reset it and start the firmware again.
#include <cstring>
#include <new>
#include <vector>

#include "card_layout.h"
#include "card-library/library_state.h"
#include "card-library/request.h"
#include "platform/clocks.h"
#include "tq500_ioctl.h"

using namespace tq500lib;

namespace {


// The name is measured with strnlen within its field, so a name without a terminator counts as the
// field's full size.
constexpr size_t kMaxFileName = 12;
constexpr uint32_t kMaxFileSize = 384000;
constexpr uint16_t kMaxBlockData = 8186;
// Every block starts with a 16-bit count of the bytes that follow the count, then the 16-bit block
// number. The count covers the number and the data but not itself.
constexpr size_t kBlockHeader = 4;  // byte count that follows the word, block number

// Standard checks, then the loader must have been opened by TQ500_Load_Init.
uint16_t CheckLoader(uint8_t boardNo, BoardSlot** slot) {
  if (uint16_t r = CheckBoard(boardNo, slot)) return r;
  return (*slot)->loaderReady ? 0 : TQ500_RESULT_LOADER_NOT_OPEN;
}

// Used by the steps that send no input: the loader must be open, and the request's result is
// returned.
uint16_t LoaderStep(uint8_t boardNo, uint32_t code) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckLoader(boardNo, &slot)) return r;
  return RequestResult(slot, code, {});
}

}  // namespace

uint16_t TQ500_Load_Init(uint8_t boardNo) {
  Trace("[DLL][VARN-KBX]:TQ500_Load_Init");
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoard(boardNo, &slot)) return r;
  // The flag is cleared before the request, so a failed init leaves the loader closed and only a
  // zero result opens it. The loader need not be open beforehand.
  slot->loaderReady = 0;
  platform::sleepMs(100);
  uint16_t result = RequestResult(slot, tq500::IOCTL_TQ500_LOAD_INIT, {});
  if (result == 0) slot->loaderReady = 1;
  return result;
}

uint16_t TQ500_Load_GetFirmwareInfo(uint8_t boardNo, FirmwareInfo* info) {
  Trace("[DLL][VARN-KBX]:TQ500_Load_GetFirmwareInfo");
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckLoader(boardNo, &slot)) return r;
  uint32_t returned = 0;
  std::span<uint8_t> reply{reinterpret_cast<uint8_t*>(info), sizeof(FirmwareInfo)};
  if (!Request(slot, tq500::IOCTL_TQ500_LOAD_GET_FW_INFO, {}, reply, &returned))
    return TQ500_RESULT_REQUEST_FAILED;
  // No description delivered: the record still holds whatever the caller had, so say so.
  if (returned == 0) return TQ500_RESULT_NO_ANSWER;
  // One byte means the card sent only its result byte, which is returned. Two or more bytes count
  // as success.
  if (returned == 1) return reply[0];
  return 0;
}

uint16_t TQ500_Load_DeleteFirmware(uint8_t boardNo) {
  Trace("[DLL][VARN-KBX]:TQ500_Load_DeleteFirmware");
  return LoaderStep(boardNo, tq500::IOCTL_TQ500_LOAD_DELETE_FW);
}

uint16_t TQ500_Load_RunProgram(uint8_t boardNo) {
  Trace("[DLL][VARN-KBX]:TQ500_Load_RunProgram");
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckLoader(boardNo, &slot)) return r;
  uint16_t result = RequestResult(slot, tq500::IOCTL_TQ500_LOAD_RUN, {});
  // Starting the firmware closes the loader, so later loader steps need TQ500_Load_Init again.
  if (result == 0) slot->loaderReady = 0;
  return result;
}

uint16_t TQ500_Load_Reset(uint8_t boardNo) {
  Trace("[DLL][VARN-KBX]:TQ500_Load_Reset");
  return LoaderStep(boardNo, tq500::IOCTL_TQ500_LOAD_RESET);
}

uint16_t TQ500_Load_IntoDownloadMode(uint8_t boardNo) {
  Trace("[DLL][VARN-KBX]:TQ500_Load_IntoDownloadMode");
  BoardSlot* slot = nullptr;
  // Only the standard board checks apply here; the loader need not be open.
  if (uint16_t r = CheckBoard(boardNo, &slot)) return r;
  return RequestResult(slot, tq500::IOCTL_TQ500_LOAD_DOWNLOAD_MODE, {});
}

uint16_t TQ500_Load_DownloadInfo(uint8_t boardNo, FirmwareInfo info) {
  Trace("[DLL][VARN-TQ500]:TQ500_Load_DownloadInfo");
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckLoader(boardNo, &slot)) return r;
  if (strnlen(info.fileName, sizeof info.fileName) > kMaxFileName) return TQ500_RESULT_BAD_FIRMWARE_DATA;
  if (info.size > kMaxFileSize) return TQ500_RESULT_BAD_FIRMWARE_DATA;

  const tq500::FirmwareKindTag tag = tq500::firmwareKindTag(slot->subDeviceId & TQ500_KIND_MASK);
  // Block 0 is the count (sizeof block0 - 2 = 30), block number 0, the kind tag chosen from the
  // masked sub-device id, and then the description. The static_assert pins the block at 32 bytes,
  // so the tag and FirmwareInfo must total 28.
  uint8_t block0[kBlockHeader + tag.size() + sizeof(FirmwareInfo)];
  static_assert(sizeof block0 == 32);
  PutLe16(block0, sizeof block0 - 2);
  PutLe16(block0 + 2, 0);
  std::memcpy(block0 + kBlockHeader, tag.data(), tag.size());
  std::memcpy(block0 + kBlockHeader + tag.size(), &info, sizeof info);

  // The begin request goes first, and a nonzero result stops before block 0 is sent.
  if (uint16_t r = RequestResult(slot, tq500::IOCTL_TQ500_LOAD_BEGIN, {})) return r;
  return RequestResult(slot, tq500::IOCTL_TQ500_LOAD_BLOCK, block0);
}

uint16_t TQ500_Load_DownloadData(uint8_t boardNo, uint16_t blockNo, const uint8_t* data,
                                 uint16_t length) {
  Trace("[DLL][VARN-KBX]:TQ500_Load_DownloadData");
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckLoader(boardNo, &slot)) return r;
  // At most 8186 data bytes are allowed, so a block is at most 8190 bytes and its count at most
  // 8188, which the cast below keeps exactly.
  if (length > kMaxBlockData) return TQ500_RESULT_BAD_FIRMWARE_DATA;
  std::vector<uint8_t> block;
  try {
    block.resize(kBlockHeader + length);
  } catch (const std::bad_alloc&) {
    // A failed allocation is reported as bad firmware data instead of leaving the export as an
    // exception.
    return TQ500_RESULT_BAD_FIRMWARE_DATA;
  }
  PutLe16(block.data(), static_cast<uint16_t>(length + 2));
  PutLe16(block.data() + 2, blockNo);
  // The copy is skipped for length 0, where data may be null. A 100-byte payload makes a 104-byte
  // block with a count of 102.
  if (length) std::memcpy(block.data() + kBlockHeader, data, length);
  return RequestResult(slot, tq500::IOCTL_TQ500_LOAD_BLOCK, block);
}
