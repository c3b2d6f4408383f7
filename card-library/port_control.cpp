// Starting, resetting and configuring a port, its controller registers and card-wide options.
#include <array>
#include <cstring>

#include "card_layout.h"
#include "card-library/library_state.h"
#include "card-library/request.h"
#include "platform/clocks.h"
#include "tq500_ioctl.h"

using namespace tq500lib;

namespace {

// This is the card's code for user timing. Only with it are bt0 and bt1 sent; otherwise they go as
// zeros.
constexpr uint8_t kUserTimingCode = 12;

// Bit-rate index 1..8 to the card's bit-rate code; 0 and everything above 8 is user timing.
uint8_t CardBaudCode(uint8_t baudIndex) {
  // Index 1..8 maps to 1, 2, 4, 6, 8, 9, 10, 11; for example, index 5 gives 6, while 0 or 9 gives
  // 12.
  static constexpr uint8_t kCodes[9] = {kUserTimingCode, 1, 2, 4, 6, 8, 9, 10, 11};
  return baudIndex <= 8 ? kCodes[baudIndex] : kUserTimingCode;
}

// A request of the port byte alone, answered with the result byte.
uint16_t PortRequest(uint8_t boardNo, uint8_t port, uint32_t code) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  // The one-byte request is the port number itself.
  return RequestResult(slot, code, {&port, 1});
}

// The card's packed date and time in the first 7 bytes, zeros after it.
std::array<uint8_t, tq500::kDateTimeRequestSize> DateTimeRequest(const platform::SystemTime& t) {
  // Month through second are narrowed to bytes, while the year goes in unchanged.
  const tq500::CardDateTime card{t.year,
                                 static_cast<uint8_t>(t.month),
                                 static_cast<uint8_t>(t.day),
                                 static_cast<uint8_t>(t.hour),
                                 static_cast<uint8_t>(t.minute),
                                 static_cast<uint8_t>(t.second)};
  // The array is zero-initialised, so every byte after the copied date stays 0.
  std::array<uint8_t, tq500::kDateTimeRequestSize> request{};
  std::memcpy(request.data(), &card, sizeof card);
  return request;
}

void PutBe32(uint8_t* p, uint32_t v) {
  // The most significant byte goes first: 0x12345678 becomes 12 34 56 78.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

}  // namespace

uint16_t TQ500_Reset(uint8_t boardNo, uint8_t port) {
  Trace("[DLL][VARN-KBX]:TQ500_Reset[%d][%d]", boardNo, port);
  uint16_t result = PortRequest(boardNo, port, tq500::IOCTL_TQ500_RESET_PORT);
  // The 2 ms pause follows only a successful reset; a failed one returns at once.
  if (result == 0) platform::sleepMs(2);
  return result;
}

uint16_t TQ500_Init(uint8_t boardNo, uint8_t port) {
  Trace("[DLL][VARN-TQ500]:TQ500_Init");
  return PortRequest(boardNo, port, tq500::IOCTL_TQ500_INIT_PORT);
}

uint16_t TQ500_HardwareReset(uint8_t boardNo, uint8_t port) {
  Trace("[DLL][VARN-TQ500]:TQ500_HardwareReset");
  return PortRequest(boardNo, port, tq500::IOCTL_TQ500_HARDWARE_RESET);
}

uint16_t TQ500_Check186Mode(uint8_t boardNo, uint8_t* mode) {
  Trace("[DLL][VARN-KBX]:TQ500_Check186Mode");
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoard(boardNo, &slot)) return r;
  *mode = 0;
  uint8_t reply[2] = {};
  uint32_t returned = 0;
  if (!Request(slot, tq500::IOCTL_TQ500_CHECK_186_MODE, {}, reply, &returned))
    return TQ500_RESULT_REQUEST_FAILED;
  if (reply[0] == 0) *mode = reply[1];
  return reply[0];
}

uint16_t TQ500_Status(uint8_t boardNo, uint8_t port, uint8_t* status) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  uint8_t reply[1] = {};
  uint32_t returned = 0;
  // The reply is the status byte alone, with no result byte, so a completed request always returns
  // 0.
  if (!Request(slot, tq500::IOCTL_TQ500_PORT_STATUS, {&port, 1}, reply, &returned))
    return TQ500_RESULT_REQUEST_FAILED;
  *status = reply[0];
  return 0;
}

uint16_t TQ500_ConfigWithoutStruct(uint8_t boardNo, uint8_t port, uint32_t accCode,
                                   uint32_t accMask, uint8_t baudIndex, uint8_t bt0, uint8_t bt1) {
  Trace("[DLL][VARN-TQ500]:TQ500_ConfigWithoutStruct");
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  // The 10 ms pause comes after the checks and before the request.
  platform::sleepMs(10);
  const uint8_t code = CardBaudCode(baudIndex);
  const bool userTiming = code == kUserTimingCode;
  // Acceptance code and mask most significant byte first.
  uint8_t request[20] = {port, code, userTiming ? bt0 : uint8_t{0}, userTiming ? bt1 : uint8_t{0}};
  PutBe32(request + 4, accCode);
  PutBe32(request + 8, accMask);
  return RequestResult(slot, tq500::IOCTL_TQ500_CONFIG_PORT, request);
}

uint16_t TQ500_Config(uint8_t boardNo, uint8_t port, const PortConfig* config) {
  return TQ500_ConfigWithoutStruct(boardNo, port, config->accCode, config->accMask,
                                   config->baudIndex, config->bt0, config->bt1);
}

uint16_t TQ500_SJA1000Config(uint8_t boardNo, uint8_t port, uint32_t accCode, uint32_t accMask,
                             uint8_t baudIndex, uint8_t bt0, uint8_t bt1) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  const uint8_t code = CardBaudCode(baudIndex);
  const bool userTiming = code == kUserTimingCode;
  // Acceptance code and mask least significant byte first, the bit rate last.
  uint8_t request[12] = {port};
  PutLe32(request + 1, accCode);
  PutLe32(request + 5, accMask);
  request[9] = code;
  request[10] = userTiming ? bt0 : 0;
  request[11] = userTiming ? bt1 : 0;
  return RequestResult(slot, tq500::IOCTL_TQ500_CONTROLLER_CONFIG, request);
}

uint16_t TQ500_ClearBufferStatus(uint8_t boardNo, uint8_t port) {
  Trace("[DLL][VARN-TQ500]:TQ500_ClearBufferStatus");
  return PortRequest(boardNo, port, tq500::IOCTL_TQ500_CLEAR_BUFFER_STATUS);
}

uint16_t TQ500_ClearSoftBuffer(uint8_t boardNo, uint8_t port) {
  Trace("[DLL][VARN-TQ500]:TQ500_ClearSoftBuffer");
  return PortRequest(boardNo, port, tq500::IOCTL_TQ500_CLEAR_SOFT_BUFFER);
}

uint16_t TQ500_ClearTxSoftBuffer(uint8_t boardNo, uint8_t port) {
  Trace("[DLL][VARN-TQ500]:TQ500_ClearTxSoftBuffer");
  return PortRequest(boardNo, port, tq500::IOCTL_TQ500_CLEAR_TX_SOFT_BUFFER);
}

uint16_t TQ500_ClearRxSoftBuffer(uint8_t boardNo, uint8_t port) {
  Trace("[DLL][VARN-TQ500]:TQ500_ClearRxSoftBuffer");
  return PortRequest(boardNo, port, tq500::IOCTL_TQ500_CLEAR_RX_SOFT_BUFFER);
}

uint16_t TQ500_ClearDataOverrun(uint8_t boardNo, uint8_t port) {
  Trace("[DLL][VARN-KBX]:TQ500_ClearDataOverrun");
  return PortRequest(boardNo, port, tq500::IOCTL_TQ500_CLEAR_DATA_OVERRUN);
}

uint16_t TQ500_EnableSJA1000(uint8_t boardNo, uint8_t port) {
  return PortRequest(boardNo, port, tq500::IOCTL_TQ500_ENABLE_CONTROLLER);
}

uint16_t TQ500_DisableSJA1000(uint8_t boardNo, uint8_t port) {
  return PortRequest(boardNo, port, tq500::IOCTL_TQ500_DISABLE_CONTROLLER);
}

uint16_t TQ500_InputByte(uint8_t boardNo, uint8_t port, uint8_t reg, uint8_t* value) {
  Trace("[DLL][VARN-KBX]:TQ500_InputByte");
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  const uint8_t request[2] = {port, reg};
  uint8_t reply[2] = {};
  uint32_t returned = 0;
  // Reply byte 0 is the card's result and byte 1 the register value. The value is stored whenever
  // the request completed, even when the result is nonzero.
  if (!Request(slot, tq500::IOCTL_TQ500_READ_CONTROLLER_REG, request, reply, &returned))
    return TQ500_RESULT_REQUEST_FAILED;
  *value = reply[1];
  return reply[0];
}

uint16_t TQ500_OutputByte(uint8_t boardNo, uint8_t port, uint8_t reg, uint8_t value) {
  Trace("[DLL][VARN-KBX]:TQ500_OutputByte");
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  const uint8_t request[3] = {port, reg, value};
  return RequestResult(slot, tq500::IOCTL_TQ500_WRITE_CONTROLLER_REG, request);
}

uint16_t TQ500_SetSystemMsg(uint8_t boardNo, uint8_t port, uint8_t on) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  // The on value is sent unchanged, so any nonzero byte reaches the card as given.
  const uint8_t request[2] = {port, on};
  return RequestResult(slot, tq500::IOCTL_TQ500_SET_SYSTEM_MSG, request);
}

// timedOut is preset to 0xFF and keeps that value when the request fails. On success the reply
// byte is the answer and 0 is returned.
uint16_t TQ500_IsTxTimeout(uint8_t boardNo, uint8_t port, uint8_t* timedOut) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoardPort(boardNo, port, &slot)) return r;
  *timedOut = 0xFF;
  uint8_t reply[1] = {};
  uint32_t returned = 0;
  if (!Request(slot, tq500::IOCTL_TQ500_IS_TX_TIMEOUT, {&port, 1}, reply, &returned))
    return TQ500_RESULT_REQUEST_FAILED;
  *timedOut = reply[0];
  return 0;
}

uint16_t TQ500_AdjustDateTime(uint8_t boardNo) {
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoard(boardNo, &slot)) return r;
  // The card gets the host's local time as getLocalTime gives it. Only the board checks apply,
  // since no port is named.
  const auto request = DateTimeRequest(platform::getLocalTime());
  return RequestResult(slot, tq500::IOCTL_TQ500_SET_DATE_TIME, request);
}

uint16_t TQ500_AutoResetFirmware(uint8_t boardNo, uint8_t on) {
  Trace("[DLL][VARN-TQ500]:TQ500_AutoResetFirmware");
  BoardSlot* slot = nullptr;
  if (uint16_t r = CheckBoard(boardNo, &slot)) return r;
  // The on byte is the whole request and is sent as given, with no port byte.
  return RequestResult(slot, tq500::IOCTL_TQ500_AUTO_RESET_FW, {&on, 1});
}
