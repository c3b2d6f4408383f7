// The control requests between the card library and the card driver: codes, names and the
// minimum buffer sizes the driver demands. Shared by both sides.
#pragma once
#include <array>
#include <cstdint>
#include <string_view>

namespace tq500 {

// Device type 0x22, function 0x800 + n, buffered, any access.
constexpr uint32_t ctlCode(uint32_t n) { return (0x22u << 16) | (0x800u + n) << 2; }

// {7A98AE7D-82C9-4623-968E-C1A353732ECC}, interface and setup class of the card devices.
struct InterfaceGuid {
  // Follows the usual GUID layout: data1 is the first 32-bit group, data2 and data3 the two 16-bit
  // groups, and data4 the last eight bytes in written order.
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
// The groups match the braced form in the comment above: data4's first two bytes are the fourth
// group and its remaining six bytes are the fifth.
constexpr InterfaceGuid GUID_DEVINTERFACE_TQ500 = {
    0x7A98AE7D, 0x82C9, 0x4623, {0x96, 0x8E, 0xC1, 0xA3, 0x53, 0x73, 0x2E, 0xCC}};

// Kept to 16 bits, the same size as the 2-byte minimum output listed for
// IOCTL_TQ500_GET_DRIVER_VERSION.
constexpr uint16_t kDriverVersion = 0x7200;

// Each code is 0x222000 plus four times n. The n values skip ranges, so the codes are not
// contiguous and a code cannot be turned into a table index by arithmetic; findControlCode scans
// instead.
constexpr uint32_t IOCTL_TQ500_GET_DRIVER_VERSION = ctlCode(0x00);  // 0x222000
constexpr uint32_t IOCTL_TQ500_DPRAM_READ_BYTE = ctlCode(0x01);  // 0x222004
constexpr uint32_t IOCTL_TQ500_DPRAM_READ_WORD = ctlCode(0x02);  // 0x222008
constexpr uint32_t IOCTL_TQ500_DPRAM_READ_DWORD = ctlCode(0x03);  // 0x22200C
constexpr uint32_t IOCTL_TQ500_DPRAM_WRITE_BYTE = ctlCode(0x04);  // 0x222010
constexpr uint32_t IOCTL_TQ500_DPRAM_WRITE_WORD = ctlCode(0x05);  // 0x222014
constexpr uint32_t IOCTL_TQ500_DPRAM_WRITE_DWORD = ctlCode(0x06);  // 0x222018
constexpr uint32_t IOCTL_TQ500_INSTALL_IRQ = ctlCode(0x07);  // 0x22201C
constexpr uint32_t IOCTL_TQ500_REMOVE_IRQ = ctlCode(0x08);  // 0x222020
constexpr uint32_t IOCTL_TQ500_SET_DATE_TIME = ctlCode(0x09);  // 0x222024
// n jumps from 0x09 to 0x10 here, so the codes 0x222028 to 0x22203C belong to no request.
constexpr uint32_t IOCTL_TQ500_BOARD_IS_ACTIVE = ctlCode(0x10);  // 0x222040
constexpr uint32_t IOCTL_TQ500_RESET_PORT = ctlCode(0x11);  // 0x222044
constexpr uint32_t IOCTL_TQ500_CHECK_186_MODE = ctlCode(0x12);  // 0x222048
constexpr uint32_t IOCTL_TQ500_ADD_CYCLIC_TX = ctlCode(0x13);  // 0x22204C
constexpr uint32_t IOCTL_TQ500_GET_BOARD_INFO = ctlCode(0x14);  // 0x222050
constexpr uint32_t IOCTL_TQ500_HARDWARE_RESET = ctlCode(0x15);  // 0x222054
constexpr uint32_t IOCTL_TQ500_ACTIVATE_BOARD = ctlCode(0x16);  // 0x222058
constexpr uint32_t IOCTL_TQ500_CLOSE_BOARD = ctlCode(0x17);  // 0x22205C
constexpr uint32_t IOCTL_TQ500_INIT_PORT = ctlCode(0x18);  // 0x222060
constexpr uint32_t IOCTL_TQ500_CONFIG_PORT = ctlCode(0x19);  // 0x222064
// n jumps from 0x19 to 0x20 here, so the codes 0x222068 to 0x22207C stay free.
constexpr uint32_t IOCTL_TQ500_INSTALL_USER_ISR = ctlCode(0x20);  // 0x222080
constexpr uint32_t IOCTL_TQ500_REMOVE_USER_ISR = ctlCode(0x21);  // 0x222084
constexpr uint32_t IOCTL_TQ500_PORT_STATUS = ctlCode(0x22);  // 0x222088
constexpr uint32_t IOCTL_TQ500_RX_MSG_COUNT = ctlCode(0x23);  // 0x22208C
constexpr uint32_t IOCTL_TQ500_CLEAR_SOFT_BUFFER = ctlCode(0x24);  // 0x222090
constexpr uint32_t IOCTL_TQ500_CLEAR_BUFFER_STATUS = ctlCode(0x25);  // 0x222094
constexpr uint32_t IOCTL_TQ500_NO_OPERATION = ctlCode(0x26);  // 0x222098
constexpr uint32_t IOCTL_TQ500_INTERRUPT_CARD = ctlCode(0x27);  // 0x22209C
constexpr uint32_t IOCTL_TQ500_DPRAM_WRITE_BLOCK = ctlCode(0x28);  // 0x2220A0
constexpr uint32_t IOCTL_TQ500_DPRAM_READ_BLOCK = ctlCode(0x29);  // 0x2220A4
constexpr uint32_t IOCTL_TQ500_CLEAR_RECEIVE_CMD = ctlCode(0x2A);  // 0x2220A8
// n jumps from 0x2A to 0x30 here, so the codes 0x2220AC to 0x2220BC stay free.
constexpr uint32_t IOCTL_TQ500_SEND_CMD = ctlCode(0x30);  // 0x2220C0
constexpr uint32_t IOCTL_TQ500_RECEIVE_CMD = ctlCode(0x31);  // 0x2220C4
constexpr uint32_t IOCTL_TQ500_ENABLE_CYCLIC_TX = ctlCode(0x32);  // 0x2220C8
constexpr uint32_t IOCTL_TQ500_DELETE_CYCLIC_TX = ctlCode(0x33);  // 0x2220CC
constexpr uint32_t IOCTL_TQ500_DISABLE_CYCLIC_TX = ctlCode(0x34);  // 0x2220D0
constexpr uint32_t IOCTL_TQ500_READ_CONTROLLER_REG = ctlCode(0x35);  // 0x2220D4
constexpr uint32_t IOCTL_TQ500_WRITE_CONTROLLER_REG = ctlCode(0x36);  // 0x2220D8
constexpr uint32_t IOCTL_TQ500_CONTROLLER_CONFIG = ctlCode(0x37);  // 0x2220DC
constexpr uint32_t IOCTL_TQ500_CLEAR_DATA_OVERRUN = ctlCode(0x38);  // 0x2220E0
constexpr uint32_t IOCTL_TQ500_GET_USER_INT_COUNT = ctlCode(0x39);  // 0x2220E4
constexpr uint32_t IOCTL_TQ500_GET_DEBUG_TEXT = ctlCode(0x40);  // 0x222100
constexpr uint32_t IOCTL_TQ500_SEND_MSG = ctlCode(0x41);  // 0x222104
constexpr uint32_t IOCTL_TQ500_RECEIVE_MSG = ctlCode(0x42);  // 0x222108
constexpr uint32_t IOCTL_TQ500_SET_SYSTEM_MSG = ctlCode(0x45);  // 0x222114
constexpr uint32_t IOCTL_TQ500_IS_TX_TIMEOUT = ctlCode(0x46);  // 0x222118
constexpr uint32_t IOCTL_TQ500_ENABLE_CONTROLLER = ctlCode(0x57);  // 0x22215C
constexpr uint32_t IOCTL_TQ500_DISABLE_CONTROLLER = ctlCode(0x59);  // 0x222164
constexpr uint32_t IOCTL_TQ500_CLEAR_TX_SOFT_BUFFER = ctlCode(0x5A);  // 0x222168
constexpr uint32_t IOCTL_TQ500_CLEAR_RX_SOFT_BUFFER = ctlCode(0x5B);  // 0x22216C
constexpr uint32_t IOCTL_TQ500_CYCLIC_TX_REST = ctlCode(0x5C);  // 0x222170
constexpr uint32_t IOCTL_TQ500_LOAD_INIT = ctlCode(0x61);  // 0x222184
constexpr uint32_t IOCTL_TQ500_LOAD_GET_FW_INFO = ctlCode(0x62);  // 0x222188
constexpr uint32_t IOCTL_TQ500_LOAD_DELETE_FW = ctlCode(0x63);  // 0x22218C
constexpr uint32_t IOCTL_TQ500_LOAD_RUN = ctlCode(0x64);  // 0x222190
constexpr uint32_t IOCTL_TQ500_LOAD_RESET = ctlCode(0x65);  // 0x222194
constexpr uint32_t IOCTL_TQ500_LOAD_DOWNLOAD_MODE = ctlCode(0x66);  // 0x222198
constexpr uint32_t IOCTL_TQ500_LOAD_BEGIN = ctlCode(0x67);  // 0x22219C
constexpr uint32_t IOCTL_TQ500_LOAD_BLOCK = ctlCode(0x68);  // 0x2221A0
constexpr uint32_t IOCTL_TQ500_READ_USER_INT_TYPE = ctlCode(0x71);  // 0x2221C4
constexpr uint32_t IOCTL_TQ500_RUN_USER_PROGRAM = ctlCode(0x72);  // 0x2221C8
constexpr uint32_t IOCTL_TQ500_END_USER_PROGRAM = ctlCode(0x73);  // 0x2221CC
// This is the highest n: 0x800 + 0x80 = 0x880, shifted left by 2 to 0x2200, gives 0x222200. Any n
// up to 0x7FF keeps 0x800 + n within the 12 bits it occupies (bits 2 to 13).
constexpr uint32_t IOCTL_TQ500_AUTO_RESET_FW = ctlCode(0x80);  // 0x222200

// Sizes below which the driver refuses a request (no input read: 0).
struct ControlCodeInfo {
  // Compared by value against a request's code; a lookup yields the first row that matches.
  uint32_t code;
  // Views a string literal, so it stays valid for the whole program. It spells the constant's
  // identifier and has to be kept in step by hand.
  std::string_view name;
  // Minimum bytes in the request's input buffer. With 0 no input is read, so any input size,
  // including none, passes.
  uint32_t minInput;
  // Minimum bytes of the output buffer. Every row asks at least 1, so no request here is accepted
  // with an empty output buffer.
  uint32_t minOutput;
};

// Element type and count are deduced from the initializers. Rows follow ascending code order, but
// findControlCode does not rely on it. A new request needs its constant above, a row here, and the
// count in the static_assert below raised.
constexpr std::array kControlCodes = {
    ControlCodeInfo{IOCTL_TQ500_GET_DRIVER_VERSION, "IOCTL_TQ500_GET_DRIVER_VERSION", 0, 2},
    ControlCodeInfo{IOCTL_TQ500_DPRAM_READ_BYTE, "IOCTL_TQ500_DPRAM_READ_BYTE", 4, 1},
    ControlCodeInfo{IOCTL_TQ500_DPRAM_READ_WORD, "IOCTL_TQ500_DPRAM_READ_WORD", 4, 2},
    ControlCodeInfo{IOCTL_TQ500_DPRAM_READ_DWORD, "IOCTL_TQ500_DPRAM_READ_DWORD", 8, 4},
    ControlCodeInfo{IOCTL_TQ500_DPRAM_WRITE_BYTE, "IOCTL_TQ500_DPRAM_WRITE_BYTE", 6, 1},
    ControlCodeInfo{IOCTL_TQ500_DPRAM_WRITE_WORD, "IOCTL_TQ500_DPRAM_WRITE_WORD", 6, 1},
    ControlCodeInfo{IOCTL_TQ500_DPRAM_WRITE_DWORD, "IOCTL_TQ500_DPRAM_WRITE_DWORD", 12, 1},
    ControlCodeInfo{IOCTL_TQ500_INSTALL_IRQ, "IOCTL_TQ500_INSTALL_IRQ", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_REMOVE_IRQ, "IOCTL_TQ500_REMOVE_IRQ", 0, 1},
    ControlCodeInfo{IOCTL_TQ500_SET_DATE_TIME, "IOCTL_TQ500_SET_DATE_TIME", 7, 1},
    ControlCodeInfo{IOCTL_TQ500_BOARD_IS_ACTIVE, "IOCTL_TQ500_BOARD_IS_ACTIVE", 0, 1},
    ControlCodeInfo{IOCTL_TQ500_RESET_PORT, "IOCTL_TQ500_RESET_PORT", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_CHECK_186_MODE, "IOCTL_TQ500_CHECK_186_MODE", 0, 2},
    ControlCodeInfo{IOCTL_TQ500_ADD_CYCLIC_TX, "IOCTL_TQ500_ADD_CYCLIC_TX", 22, 2},
    ControlCodeInfo{IOCTL_TQ500_GET_BOARD_INFO, "IOCTL_TQ500_GET_BOARD_INFO", 0, 16},
    ControlCodeInfo{IOCTL_TQ500_HARDWARE_RESET, "IOCTL_TQ500_HARDWARE_RESET", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_ACTIVATE_BOARD, "IOCTL_TQ500_ACTIVATE_BOARD", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_CLOSE_BOARD, "IOCTL_TQ500_CLOSE_BOARD", 0, 1},
    ControlCodeInfo{IOCTL_TQ500_INIT_PORT, "IOCTL_TQ500_INIT_PORT", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_CONFIG_PORT, "IOCTL_TQ500_CONFIG_PORT", 12, 1},
    ControlCodeInfo{IOCTL_TQ500_INSTALL_USER_ISR, "IOCTL_TQ500_INSTALL_USER_ISR", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_REMOVE_USER_ISR, "IOCTL_TQ500_REMOVE_USER_ISR", 0, 1},
    ControlCodeInfo{IOCTL_TQ500_PORT_STATUS, "IOCTL_TQ500_PORT_STATUS", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_RX_MSG_COUNT, "IOCTL_TQ500_RX_MSG_COUNT", 1, 3},
    ControlCodeInfo{IOCTL_TQ500_CLEAR_SOFT_BUFFER, "IOCTL_TQ500_CLEAR_SOFT_BUFFER", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_CLEAR_BUFFER_STATUS, "IOCTL_TQ500_CLEAR_BUFFER_STATUS", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_NO_OPERATION, "IOCTL_TQ500_NO_OPERATION", 0, 1},
    ControlCodeInfo{IOCTL_TQ500_INTERRUPT_CARD, "IOCTL_TQ500_INTERRUPT_CARD", 2, 1},
    ControlCodeInfo{IOCTL_TQ500_DPRAM_WRITE_BLOCK, "IOCTL_TQ500_DPRAM_WRITE_BLOCK", 4, 1},
    ControlCodeInfo{IOCTL_TQ500_DPRAM_READ_BLOCK, "IOCTL_TQ500_DPRAM_READ_BLOCK", 5, 1},
    ControlCodeInfo{IOCTL_TQ500_CLEAR_RECEIVE_CMD, "IOCTL_TQ500_CLEAR_RECEIVE_CMD", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_SEND_CMD, "IOCTL_TQ500_SEND_CMD", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_RECEIVE_CMD, "IOCTL_TQ500_RECEIVE_CMD", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_ENABLE_CYCLIC_TX, "IOCTL_TQ500_ENABLE_CYCLIC_TX", 2, 1},
    ControlCodeInfo{IOCTL_TQ500_DELETE_CYCLIC_TX, "IOCTL_TQ500_DELETE_CYCLIC_TX", 2, 1},
    ControlCodeInfo{IOCTL_TQ500_DISABLE_CYCLIC_TX, "IOCTL_TQ500_DISABLE_CYCLIC_TX", 2, 1},
    ControlCodeInfo{IOCTL_TQ500_READ_CONTROLLER_REG, "IOCTL_TQ500_READ_CONTROLLER_REG", 2, 2},
    ControlCodeInfo{IOCTL_TQ500_WRITE_CONTROLLER_REG, "IOCTL_TQ500_WRITE_CONTROLLER_REG", 3, 1},
    ControlCodeInfo{IOCTL_TQ500_CONTROLLER_CONFIG, "IOCTL_TQ500_CONTROLLER_CONFIG", 12, 1},
    ControlCodeInfo{IOCTL_TQ500_CLEAR_DATA_OVERRUN, "IOCTL_TQ500_CLEAR_DATA_OVERRUN", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_GET_USER_INT_COUNT, "IOCTL_TQ500_GET_USER_INT_COUNT", 0, 1},
    ControlCodeInfo{IOCTL_TQ500_GET_DEBUG_TEXT, "IOCTL_TQ500_GET_DEBUG_TEXT", 0, 102},
    ControlCodeInfo{IOCTL_TQ500_SEND_MSG, "IOCTL_TQ500_SEND_MSG", 4, 1},
    ControlCodeInfo{IOCTL_TQ500_RECEIVE_MSG, "IOCTL_TQ500_RECEIVE_MSG", 1, 22},
    ControlCodeInfo{IOCTL_TQ500_SET_SYSTEM_MSG, "IOCTL_TQ500_SET_SYSTEM_MSG", 2, 1},
    ControlCodeInfo{IOCTL_TQ500_IS_TX_TIMEOUT, "IOCTL_TQ500_IS_TX_TIMEOUT", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_ENABLE_CONTROLLER, "IOCTL_TQ500_ENABLE_CONTROLLER", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_DISABLE_CONTROLLER, "IOCTL_TQ500_DISABLE_CONTROLLER", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_CLEAR_TX_SOFT_BUFFER, "IOCTL_TQ500_CLEAR_TX_SOFT_BUFFER", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_CLEAR_RX_SOFT_BUFFER, "IOCTL_TQ500_CLEAR_RX_SOFT_BUFFER", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_CYCLIC_TX_REST, "IOCTL_TQ500_CYCLIC_TX_REST", 2, 5},
    ControlCodeInfo{IOCTL_TQ500_LOAD_INIT, "IOCTL_TQ500_LOAD_INIT", 0, 1},
    ControlCodeInfo{IOCTL_TQ500_LOAD_GET_FW_INFO, "IOCTL_TQ500_LOAD_GET_FW_INFO", 0, 1},
    ControlCodeInfo{IOCTL_TQ500_LOAD_DELETE_FW, "IOCTL_TQ500_LOAD_DELETE_FW", 0, 1},
    ControlCodeInfo{IOCTL_TQ500_LOAD_RUN, "IOCTL_TQ500_LOAD_RUN", 0, 1},
    ControlCodeInfo{IOCTL_TQ500_LOAD_RESET, "IOCTL_TQ500_LOAD_RESET", 0, 1},
    ControlCodeInfo{IOCTL_TQ500_LOAD_DOWNLOAD_MODE, "IOCTL_TQ500_LOAD_DOWNLOAD_MODE", 0, 1},
    ControlCodeInfo{IOCTL_TQ500_LOAD_BEGIN, "IOCTL_TQ500_LOAD_BEGIN", 0, 1},
    ControlCodeInfo{IOCTL_TQ500_LOAD_BLOCK, "IOCTL_TQ500_LOAD_BLOCK", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_READ_USER_INT_TYPE, "IOCTL_TQ500_READ_USER_INT_TYPE", 0, 1},
    ControlCodeInfo{IOCTL_TQ500_RUN_USER_PROGRAM, "IOCTL_TQ500_RUN_USER_PROGRAM", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_END_USER_PROGRAM, "IOCTL_TQ500_END_USER_PROGRAM", 1, 1},
    ControlCodeInfo{IOCTL_TQ500_AUTO_RESET_FW, "IOCTL_TQ500_AUTO_RESET_FW", 1, 1},
};
// Adding or removing a row fails compilation until this count is changed. It counts rows only: it
// does not prove that every constant above has exactly one row.
static_assert(kControlCodes.size() == 63);

// Linear scan over the rows, usable at compile time as well. It returns a pointer into the static
// table, valid for the program's life, or nullptr for an unlisted code such as 0x222028. If two
// rows shared a code, the first would win.
constexpr const ControlCodeInfo* findControlCode(uint32_t code) {
  for (const auto& info : kControlCodes)
    if (info.code == code) return &info;
  return nullptr;
}

// Frame requests carry 4 to 15 bytes: port, info byte, 2 or 4 identifier bytes, up to 8 data bytes.
constexpr uint32_t kSendMsgMinInput = 4;
// The largest frame request is 1 port byte + 1 info byte + 4 identifier bytes + 8 data bytes = 15.
// The smallest, 1 + 1 + 2 + 0, gives the 4 above, the same 4 as the IOCTL_TQ500_SEND_MSG row's
// minimum input.
constexpr uint32_t kSendMsgMaxInput = 15;
// One byte smaller than kReceiveMsgReplySize below.
constexpr uint32_t kCardRxRecordSize = 21;
// Equals the 22-byte minimum output in the IOCTL_TQ500_RECEIVE_MSG row. The two are separate
// literals, so changing one leaves the other behind.
constexpr uint32_t kReceiveMsgReplySize = 22;
constexpr uint32_t kCommandMaxLength = 512;
// 512 + 1 = 513, one byte above kCommandMaxLength. The IOCTL_TQ500_RECEIVE_CMD row itself asks
// only 1 output byte.
constexpr uint32_t kReceiveCmdBufferSize = 513;
// Equals the 102-byte minimum output in the IOCTL_TQ500_GET_DEBUG_TEXT row.
constexpr uint32_t kDebugTextBufferSize = 102;
// Equals the 16-byte minimum output in the IOCTL_TQ500_GET_BOARD_INFO row.
constexpr uint32_t kBoardInfoReplySize = 16;

}  // namespace tq500
