// The exported functions of the plain-board library; see varnkbx.h for their contract.
#include <memory>
#include <vector>

#include "simulation/varnkbx/board_set.h"
#include "simulation/varnkbx/plain_board.h"
#include "varnkbx.h"

namespace {

using varnkbx::PlainBoard;
using varnkbx::PlainPort;

// The boards of this process, read from the setting once, on first use.
std::vector<std::unique_ptr<PlainBoard>>& boards() {
  // Built once, by the first caller of any export, from loadBoardSet(). Its order gives the board
  // numbers, and it is never resized afterwards, so the index a caller holds keeps naming the same
  // board for the life of the process.
  static std::vector<std::unique_ptr<PlainBoard>> table = [] {
    std::vector<std::unique_ptr<PlainBoard>> t;
    for (auto& spec : varnkbx::loadBoardSet()) t.push_back(std::make_unique<PlainBoard>(std::move(spec)));
    return t;
  }();
  return table;
}

// Boards are numbered from 0. With three boards, indexes 0 to 2 are found, while 3 or any higher
// index gives null, which the exports turn into VARNKBX_NO_BOARD.
PlainBoard* findBoard(uint8_t board) {
  auto& t = boards();
  return board < t.size() ? t[board].get() : nullptr;
}

// Checks in order: unknown board, then (inside withPort, under the board's shared lock) board not
// active, then port outside 1..portCount. fn runs only after all three pass, and the port cannot
// be closed while fn runs.
template <typename Fn>
uint16_t onPort(uint8_t board, uint8_t port, Fn&& fn) {
  PlainBoard* b = findBoard(board);
  if (!b) return VARNKBX_NO_BOARD;
  return b->withPort(port, std::forward<Fn>(fn));
}

}  // namespace

extern "C" {

int32_t CAN_TotalBoard(void) { return static_cast<int32_t>(boards().size()); }

// Each out pointer is optional: a null one is skipped. boardNo just echoes the index the caller
// passed.
uint16_t CAN_GetBoardInf(uint8_t board, uint32_t* boardNo, uint32_t* portCount, uint32_t* reserved1,
                         uint32_t* modelCode, uint32_t* reserved2, uint32_t* reserved3) {
  PlainBoard* b = findBoard(board);
  if (!b) return VARNKBX_NO_BOARD;
  if (boardNo) *boardNo = board;
  if (portCount) *portCount = b->portCount();
  if (reserved1) *reserved1 = 0;
  if (modelCode) *modelCode = b->spec().modelCode;
  if (reserved2) *reserved2 = 0;
  if (reserved3) *reserved3 = 0;
  return VARNKBX_OK;
}

// Unlike CAN_GetBoardInf, this export rejects a null out pointer with VARNKBX_BAD_ARG. The count
// comes from the board's spec, so the board need not be active.
uint16_t CAN_GetCardPortNum(uint8_t board, uint8_t* portCount) {
  PlainBoard* b = findBoard(board);
  if (!b) return VARNKBX_NO_BOARD;
  if (!portCount) return VARNKBX_BAD_ARG;
  *portCount = static_cast<uint8_t>(b->portCount());
  return VARNKBX_OK;
}

uint16_t CAN_GetDllVersion(void) { return 0x0100; }

// Activating a board that is already active returns VARNKBX_OK and keeps its ports, buffers and
// settings.
uint16_t CAN_ActiveBoard(uint8_t board) {
  PlainBoard* b = findBoard(board);
  return b ? b->activate() : VARNKBX_NO_BOARD;
}

// For a known board this gives a flag, 1 or 0, not a status code.
uint16_t CAN_BoardIsActive(uint8_t board) {
  PlainBoard* b = findBoard(board);
  if (!b) return VARNKBX_NO_BOARD;
  return b->active() ? 1 : 0;
}

// Closing a board that is not active still returns VARNKBX_OK.
uint16_t CAN_CloseBoard(uint8_t board) {
  PlainBoard* b = findBoard(board);
  if (!b) return VARNKBX_NO_BOARD;
  b->close();
  return VARNKBX_OK;
}

// Only turns reception off and empties the buffer. Bit rate and filter stay as they are; CAN_Init
// also restores those.
uint16_t CAN_Reset(uint8_t board, uint8_t port) {
  return onPort(board, port, [](PlainPort& p) {
    p.reset();
    return VARNKBX_OK;
  });
}

uint16_t CAN_Init(uint8_t board, uint8_t port) {
  return onPort(board, port, [](PlainPort& p) {
    p.init();
    return VARNKBX_OK;
  });
}

// The null check is inside the lambda, so board and port errors take precedence over
// VARNKBX_BAD_ARG.
uint16_t CAN_Config(uint8_t board, uint8_t port, const PortConfig* config) {
  return onPort(board, port, [config](PlainPort& p) {
    if (!config) return VARNKBX_BAD_ARG;
    p.configure(*config);
    return VARNKBX_OK;
  });
}

uint16_t CAN_Status(uint8_t board, uint8_t port, uint8_t* status) {
  return onPort(board, port, [status](PlainPort& p) {
    if (!status) return VARNKBX_BAD_ARG;
    *status = p.status();
    return VARNKBX_OK;
  });
}

uint16_t CAN_SendMsg(uint8_t board, uint8_t port, const CanPacket* packet) {
  return onPort(board, port, [packet](PlainPort& p) {
    if (!packet) return VARNKBX_BAD_ARG;
    // PlainPort::send rejects an identifier too long for its format, and that rejection is
    // reported as VARNKBX_BAD_ARG.
    return p.send(*packet) ? VARNKBX_OK : VARNKBX_BAD_ARG;
  });
}

// Gives only a count. When the board is unknown or inactive, or the port is bad, onPort's status
// is dropped and the caller sees 0, the same as an empty buffer.
uint16_t CAN_RxMsgCount(uint8_t board, uint8_t port) {
  uint16_t count = 0;
  onPort(board, port, [&count](PlainPort& p) {
    const size_t n = p.waiting();
    count = static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n);
    return VARNKBX_OK;
  });
  return count;
}

// Passes on VARNKBX_OK, VARNKBX_LOST (a frame was still delivered) or VARNKBX_NO_FRAME from the
// port.
uint16_t CAN_ReceiveMsg(uint8_t board, uint8_t port, CanPacket* packet) {
  return onPort(board, port, [packet](PlainPort& p) -> uint16_t {
    if (!packet) return VARNKBX_BAD_ARG;
    return p.receive(*packet);
  });
}

uint16_t CAN_ClearSoftBuffer(uint8_t board, uint8_t port) {
  return onPort(board, port, [](PlainPort& p) {
    p.clearBuffer();
    return VARNKBX_OK;
  });
}

uint16_t CAN_ClearDataOverrun(uint8_t board, uint8_t port) {
  return onPort(board, port, [](PlainPort& p) {
    p.clearLost();
    return VARNKBX_OK;
  });
}

// Registers 0 to 127 are valid; 128 and above are rejected here, before the port's own
// wrap-around.
uint16_t CAN_OutputByte(uint8_t board, uint8_t port, uint8_t reg, uint8_t value) {
  return onPort(board, port, [reg, value](PlainPort& p) {
    if (reg > 127) return VARNKBX_BAD_ARG;
    p.writeRegister(reg, value);
    return VARNKBX_OK;
  });
}

uint16_t CAN_InputByte(uint8_t board, uint8_t port, uint8_t reg, uint8_t* value) {
  return onPort(board, port, [reg, value](PlainPort& p) {
    if (reg > 127 || !value) return VARNKBX_BAD_ARG;
    *value = p.readRegister(reg);
    return VARNKBX_OK;
  });
}

// Frames are stored only when they are sent after this call and while the board's interrupt is
// also installed.
uint16_t CAN_EnableRxIrq(uint8_t board, uint8_t port) {
  return onPort(board, port, [](PlainPort& p) {
    p.setReception(true);
    return VARNKBX_OK;
  });
}

uint16_t CAN_DisableRxIrq(uint8_t board, uint8_t port) {
  return onPort(board, port, [](PlainPort& p) {
    p.setReception(false);
    return VARNKBX_OK;
  });
}

uint16_t CAN_RxIrqStatus(uint8_t board, uint8_t port, uint8_t* enabled) {
  return onPort(board, port, [enabled](PlainPort& p) {
    if (!enabled) return VARNKBX_BAD_ARG;
    *enabled = p.reception() ? 1 : 0;
    return VARNKBX_OK;
  });
}

// The board must be active. Activation switches the interrupt gate off, so each activation needs
// this call again.
uint16_t CAN_InstallIrq(uint8_t board) {
  PlainBoard* b = findBoard(board);
  if (!b) return VARNKBX_NO_BOARD;
  return b->whileActive([b] {
    b->setIrqInstalled(true);
    return VARNKBX_OK;
  });
}

uint16_t CAN_RemoveIrq(uint8_t board) {
  PlainBoard* b = findBoard(board);
  if (!b) return VARNKBX_NO_BOARD;
  return b->whileActive([b] {
    b->setIrqInstalled(false);
    return VARNKBX_OK;
  });
}

uint16_t CAN_IrqStatus(uint8_t board, uint8_t* installed) {
  PlainBoard* b = findBoard(board);
  if (!b) return VARNKBX_NO_BOARD;
  return b->whileActive([b, installed] {
    if (!installed) return VARNKBX_BAD_ARG;
    *installed = b->irqInstalled() ? 1 : 0;
    return VARNKBX_OK;
  });
}

// A fixed value of 1,000,000,000, whatever the host.
int64_t CAN_GetSystemFreq(void) { return 1000000000; }

}  // extern "C"
