/* The card side of the family's cards as the driver and the card library see it: the map of the
 * 8 KB dual-ported RAM, the command and answer bytes of the mailbox, the bridge registers of both
 * board kinds and the first firmware download block: plain C, little-endian, exact layouts.
 * For C++ also the date-and-time record and the card-kind tags (namespace tq500, at the end). */
#ifndef TQ500_CARD_LAYOUT_H
#define TQ500_CARD_LAYOUT_H

#include <stddef.h>
#include <stdint.h>

#include "can_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- dual-ported RAM ------------------------------------------------------------------------ */
#define TQ500_DPRAM_SIZE 0x2000u

#define TQ500_DPRAM_RX_BUFFER_A 0x0000u    /* 64 receive records; in the loader: exchange area */
#define TQ500_DPRAM_RX_BUFFER_B 0x0540u    /* 64 receive records */
#define TQ500_DPRAM_TX_FRAME 0x0A80u       /* frame to send, 3 to 13 bytes */
#define TQ500_DPRAM_RX_COUNT_A 0x1882u     /* records handed over in buffer A */
#define TQ500_DPRAM_RX_COUNT_B 0x1883u     /* records handed over in buffer B */
#define TQ500_DPRAM_USER_WINDOW_SIZE 7000u /* bytes 0 to 6999 */
#define TQ500_DPRAM_REPLY_LEN 0x1B58u      /* 16-bit length of a user-command reply, 1 to 512 */
#define TQ500_DPRAM_REPLY_DATA 0x1B5Au
#define TQ500_DPRAM_USER_CMD_LEN 0x1D5Au   /* 16-bit length of a user command, at most 512 */
#define TQ500_DPRAM_USER_CMD_DATA 0x1D5Cu
#define TQ500_DPRAM_CYCLIC_FRAME 0x1F5Cu   /* 13-byte frame of a cyclic message */
#define TQ500_DPRAM_CYCLIC_SLOT 0x1F6Bu
#define TQ500_DPRAM_CYCLIC_PERIOD 0x1F6Cu  /* 32-bit, units of 0.1 ms */
#define TQ500_DPRAM_CYCLIC_TIMES 0x1F70u   /* 32-bit repeat count (0 = without end); remaining count */
#define TQ500_DPRAM_BAUD_CONFIG 0x1F74u    /* baud code, BT0, BT1 */
#define TQ500_DPRAM_ACCEPTANCE 0x1F77u     /* ACR0..ACR3, AMR0..AMR3 in this order */
#define TQ500_DPRAM_STATUS 0x1F7Fu
#define TQ500_DPRAM_STATUS_CHECK 0x1F80u   /* complement of the status byte */
#define TQ500_DPRAM_REG_NUMBER 0x1F81u
#define TQ500_DPRAM_REG_VALUE 0x1F82u
#define TQ500_DPRAM_DEBUG_LEN 0x1F83u      /* debug text length, at most 100 */
#define TQ500_DPRAM_DEBUG_TEXT 0x1F84u
#define TQ500_DPRAM_DEBUG_TEXT_MAX 100u
#define TQ500_DPRAM_DATE_TIME 0x1FE8u      /* tq500::CardDateTime, 7 bytes to 0x1FEE */
#define TQ500_DPRAM_TX_TIMEOUT 0x1FEEu     /* transmit time-out flag (shares the last date byte) */
#define TQ500_DPRAM_ANSWER 0x1FFEu         /* written by the card; reading it acknowledges */
#define TQ500_DPRAM_COMMAND 0x1FFFu        /* written by the PC; writing it interrupts the card */

#define TQ500_RX_RECORD_SIZE 21u
#define TQ500_RX_RECORDS_PER_BUFFER 64u
#define TQ500_USER_CMD_MAX 512u
#define TQ500_REPLY_MAX 512u
#define TQ500_CYCLIC_FRAME_SIZE 13u
#define TQ500_CYCLIC_SLOTS 16u
#define TQ500_CYCLIC_SLOT_NONE 0xFFu

/* ---- commands (PC -> card, at TQ500_DPRAM_COMMAND) ------------------------------------------- */
enum {
  CARD_CMD_SEND_MSG = 0xD1,
  CARD_CMD_UPDATE_STATUS = 0xD2,
  CARD_CMD_RX_BUFFER_DONE = 0xD3,
  CARD_CMD_RX_BUFFER_REQUEST = 0xD4,
  CARD_CMD_CLEAR_BUFFER_STATUS = 0xD5,
  CARD_CMD_CLEAR_SOFT_BUFFER = 0xD6,
  CARD_CMD_CLEAR_TX_SOFT_BUFFER = 0xD7,
  CARD_CMD_CLEAR_RX_SOFT_BUFFER = 0xD8,
  CARD_CMD_LOAD_BEGIN = 0xE0,
  CARD_CMD_LOAD_BLOCK = 0xE1,
  CARD_CMD_LOAD_RESET = 0xE2,
  CARD_CMD_LOAD_DELETE_FW = 0xE3,
  CARD_CMD_LOAD_GET_FW_INFO = 0xE4,
  CARD_CMD_CYCLIC_REST = 0xE9,
  CARD_CMD_ENABLE_CONTROLLER = 0xEA,
  CARD_CMD_DISABLE_CONTROLLER = 0xEB,
  CARD_CMD_SYSTEM_MSG_OFF = 0xEC,
  CARD_CMD_SYSTEM_MSG_ON = 0xED,
  CARD_CMD_RUN_USER_PROGRAM = 0xEE,
  CARD_CMD_SET_DATE_TIME = 0xEF,
  CARD_CMD_RUN_FIRMWARE = 0xF0,
  CARD_CMD_ENTER_LOADER = 0xF1,
  CARD_CMD_QUERY_MODE = 0xF2,
  CARD_CMD_FIRMWARE_RESET = 0xF5,
  CARD_CMD_SOFT_RESET = 0xF6,
  CARD_CMD_WRITE_CONTROLLER_REG = 0xF7,
  CARD_CMD_READ_CONTROLLER_REG = 0xF8,
  CARD_CMD_ADD_CYCLIC = 0xF9,
  CARD_CMD_DELETE_CYCLIC = 0xFA,
  CARD_CMD_ENABLE_CYCLIC = 0xFB,
  CARD_CMD_DISABLE_CYCLIC = 0xFC,
  CARD_CMD_CONFIG_CONTROLLER = 0xFD,
  CARD_CMD_END_USER_PROGRAM = 0xFE,
  CARD_CMD_USER_COMMAND = 0xFF
};

/* ---- answers (card -> PC, at TQ500_DPRAM_ANSWER) --------------------------------------------- */
enum {
  CARD_ANS_RX_BUFFER_A = 0xD1,
  CARD_ANS_RX_BUFFER_B = 0xD2,
  CARD_ANS_RX_BUFFER_A_OVERRUN = 0xD3,
  CARD_ANS_RX_BUFFER_B_OVERRUN = 0xD4,
  CARD_ANS_RX_EMPTY = 0xD5,
  CARD_ANS_STATUS_UPDATED = 0xD6,
  CARD_ANS_TX_OK = 0xD7,
  CARD_ANS_TX_FAILED = 0xD8,
  CARD_ANS_SOFT_BUFFER_CLEARED = 0xD9,
  CARD_ANS_BUFFER_STATUS_CLEARED = 0xDA,
  CARD_ANS_RX_BUFFER_RETURNED = 0xDB,
  CARD_ANS_TX_SOFT_BUFFER_CLEARED = 0xDC,
  CARD_ANS_RX_SOFT_BUFFER_CLEARED = 0xDD,
  CARD_ANS_LOAD_READY = 0xE0,
  CARD_ANS_LOAD_NO_PROGRAM = 0xE1,
  CARD_ANS_LOAD_REFUSED = 0xE2,
  CARD_ANS_LOAD_DELETED = 0xE3,
  CARD_ANS_LOAD_BLOCK_OK = 0xE4,
  CARD_ANS_LOAD_COMPLETE = 0xE6,
  CARD_ANS_LOAD_FW_INFO = 0xE7,
  CARD_ANS_LOAD_ERROR = 0xE8,
  CARD_ANS_SOFT_RESET_DONE = 0xEA,
  CARD_ANS_CONTROLLER_SWITCHED = 0xEB,
  CARD_ANS_SYSTEM_MSG_OK = 0xEE,
  CARD_ANS_SYSTEM_MSG_REFUSED = 0xEF,
  CARD_ANS_MODE_FIRMWARE = 0xF0,
  CARD_ANS_MODE_LOADER = 0xF1,
  CARD_ANS_REG_VALUE = 0xF3,
  CARD_ANS_CYCLIC_OK = 0xF4,
  CARD_ANS_CYCLIC_FAILED = 0xF5,
  CARD_ANS_CONFIG_FAILED = 0xF6,
  CARD_ANS_CONFIG_OK = 0xF7,
  CARD_ANS_DEBUG_TEXT = 0xF8,
  CARD_ANS_COMMAND_REPLY = 0xF9,
  CARD_ANS_USER_PROGRAM_STOPPED = 0xFA,
  CARD_ANS_DATE_TIME_OK = 0xFB,
  CARD_ANS_DATE_TIME_REFUSED = 0xFC,
  CARD_ANS_USER_PROGRAM_RUNNING = 0xFD,
  CARD_ANS_FIRMWARE_RESET = 0xFE,
  /* every byte from 0xE0 to 0xE9 is a loader answer, named or not */
  CARD_ANS_LOADER_FIRST = 0xE0,
  CARD_ANS_LOADER_LAST = 0xE9
};

/* ---- baud codes at TQ500_DPRAM_BAUD_CONFIG --------------------------------------------------- */
enum {
  CARD_BAUD_10K = 1,
  CARD_BAUD_20K = 2,
  CARD_BAUD_50K = 4,
  CARD_BAUD_125K = 6,
  CARD_BAUD_250K = 8,
  CARD_BAUD_500K = 9,
  CARD_BAUD_800K = 10,
  CARD_BAUD_1000K = 11,
  CARD_BAUD_USER = 12 /* BT0, BT1 as given */
};

/* ---- PCI identities and bridge registers --------------------------------------------------- */
#define TQ500_PCI_DEVICE_DIRECT_9030 0x9030u
#define TQ500_PCI_DEVICE_DIRECT_9050 0x9050u
#define TQ500_PCI_DEVICE_STRIDED 0xC001u
#define TQ500_PCI_SUBSYSTEM_STRIDED 0xC000u

/* Subsystem IDs of the editions; the kind of a card is its subsystem ID AND 0xFF0F. */
#define TQ500_SUBSYS_TQ500 0xC101u
#define TQ500_SUBSYS_WZL500 0xC104u
#define TQ500_SUBSYS_HRB500 0xC108u
#define TQ500_KIND_MASK 0xFF0F /* as in tq500.h, so both headers can meet */

/* Direct board: window 0 = bridge registers, window 1 = RAM, window 2 = switch register. */
#define TQ500_DIRECT_INTCSR 0x4Cu        /* 32-bit interrupt control and status */
#define TQ500_DIRECT_INTCSR_ON 0x41u     /* local interrupt enable (bit 0) + PCI interrupt enable (bit 6) */
#define TQ500_DIRECT_INTCSR_PENDING 0x04u
#define TQ500_DIRECT_SWITCH 0x00u        /* window 2: NOT switch number in the low nibble */

/* Strided board: window 0 = control registers, windows 1..4 = 2 KB of RAM each, byte stride 4. */
#define TQ500_STRIDED_IDENTITY 1u        /* low nibble model number, high nibble switch number */
#define TQ500_STRIDED_INT_CONTROL 2u     /* bit 0 enable (rw), bit 7 pending (r) */
#define TQ500_STRIDED_INT_ENABLE 0x01u
#define TQ500_STRIDED_INT_PENDING 0x80u
#define TQ500_STRIDED_REARM 4u           /* write 4: arm the next card interrupt */
#define TQ500_STRIDED_REARM_VALUE 4u
#define TQ500_STRIDED_LATCH_CLEAR 8u     /* write 0xFF: clear the command latch */
#define TQ500_STRIDED_LATCH_CLEAR_VALUE 0xFFu
#define TQ500_STRIDED_STRIDE 4u
#define TQ500_STRIDED_WINDOW_RAM 0x800u  /* RAM bytes per window */

/* ---- firmware download ------------------------------------------------------------------------ */
#define TQ500_FW_MAX_SIZE 384000u
#define TQ500_FW_BLOCK_DATA_MAX 8186u
#define TQ500_FW_BLOCK0_FOLLOWING 30u

#pragma pack(push, 1)
/* First block of a download, written at RAM 0. */
typedef struct FirmwareBlock0 {
  uint16_t following;   /* 30 */
  uint16_t blockNumber; /* 0 */
  uint8_t kindTag[3];
  FirmwareInfo info;
} FirmwareBlock0;

/* Header of every further block; the data bytes follow it. */
typedef struct FirmwareBlockHeader {
  uint16_t following;   /* data length + 2 */
  uint16_t blockNumber; /* 1, 2, ... */
} FirmwareBlockHeader;

#pragma pack(pop)

#ifdef __cplusplus
}
#endif

TQ500_STATIC_ASSERT(sizeof(FirmwareBlock0) == 32, "FirmwareBlock0 is 32 bytes");
TQ500_STATIC_ASSERT(offsetof(FirmwareBlock0, kindTag) == 4, "FirmwareBlock0.kindTag");
TQ500_STATIC_ASSERT(offsetof(FirmwareBlock0, info) == 7, "FirmwareBlock0.info");
TQ500_STATIC_ASSERT(sizeof(FirmwareBlockHeader) == 4, "FirmwareBlockHeader is 4 bytes");
TQ500_STATIC_ASSERT(TQ500_DPRAM_RX_BUFFER_B ==
                        TQ500_DPRAM_RX_BUFFER_A + TQ500_RX_RECORD_SIZE * TQ500_RX_RECORDS_PER_BUFFER,
                    "buffer B follows buffer A");
TQ500_STATIC_ASSERT(TQ500_DPRAM_USER_CMD_DATA + TQ500_USER_CMD_MAX == TQ500_DPRAM_CYCLIC_FRAME,
                    "user command ends where the cyclic area begins");
TQ500_STATIC_ASSERT(TQ500_DPRAM_REPLY_DATA + TQ500_REPLY_MAX == TQ500_DPRAM_USER_CMD_LEN,
                    "reply ends where the user command begins");
TQ500_STATIC_ASSERT(TQ500_DPRAM_DEBUG_TEXT + TQ500_DPRAM_DEBUG_TEXT_MAX == TQ500_DPRAM_DATE_TIME,
                    "debug text ends where the date begins");
TQ500_STATIC_ASSERT(4 + TQ500_FW_BLOCK_DATA_MAX <= TQ500_DPRAM_ANSWER, "a block ends below the answer");

#ifdef __cplusplus
#include <array>

// What the card itself expects in the bytes that the driver passes through unchanged: the
// date-and-time record and the card-kind tag of the first firmware download block.
// Shared by the card library and the simulated card.
namespace tq500 {

// ---- date and time ----

// The card reads its clock setting from RAM 0x1FE8..0x1FEE. The library sends it as the first
// 7 bytes of the 16-byte date-and-time request; the driver copies those 7 bytes there unchanged.
constexpr uint16_t kCardDateTimeAddress = 0x1FE8;
constexpr uint32_t kDateTimeRequestSize = 16;

#pragma pack(push, 1)
struct CardDateTime {
  uint16_t year;   // full year, e.g. 2026
  uint8_t month;   // 1..12
  uint8_t day;     // 1..31
  uint8_t hour;    // 0..23
  uint8_t minute;  // 0..59
  uint8_t second;  // 0..59
};
#pragma pack(pop)
static_assert(sizeof(CardDateTime) == 7);
static_assert(offsetof(CardDateTime, month) == 2);
static_assert(offsetof(CardDateTime, second) == 6);

// ---- firmware download ----

// Bytes 4..6 of block 0 tag the card kind (subDeviceId & 0xFF0F) the image is meant for; the
// card's loader refuses a block 0 whose tag is not its own.
using FirmwareKindTag = std::array<uint8_t, 3>;
constexpr FirmwareKindTag kFirmwareKindTq500 = {'T', 'Q', '5'};   // kind 0xC101
constexpr FirmwareKindTag kFirmwareKindWzl500 = {'W', 'Z', 'L'};  // kind 0xC104
constexpr FirmwareKindTag kFirmwareKindHrb500 = {'H', 'R', 'B'};  // kind 0xC108

// The tag of a card kind; all zero for a kind outside the family.
constexpr FirmwareKindTag firmwareKindTag(uint16_t kind) {
  switch (kind) {
    case 0xC101: return kFirmwareKindTq500;
    case 0xC104: return kFirmwareKindWzl500;
    case 0xC108: return kFirmwareKindHrb500;
    default: return {0, 0, 0};
  }
}

// ---- strided board identity ----

// Subsystem ID that a strided board stands for, by the model number in its identity register;
// 0 for a model number without a port.
constexpr uint16_t stridedSubsystemId(uint8_t model) {
  switch (model) {
    case 1: return 0xC111;
    case 2: return 0xC118;
    case 3: return 0xC114;
    case 5: return 0xC181;
    case 6: return 0xC188;
    case 7: return 0xC184;
    default: return 0;
  }
}

}  // namespace tq500

static_assert(tq500::kCardDateTimeAddress == TQ500_DPRAM_DATE_TIME);
static_assert(TQ500_DPRAM_DATE_TIME + sizeof(tq500::CardDateTime) - 1 == TQ500_DPRAM_TX_TIMEOUT,
              "the date ends on the transmit time-out flag");
#endif

#endif
