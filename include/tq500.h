/* The programming interface of the TQ500 card family: records, result codes and the 74 exports.
 * Usable from C and C++.
 *
 * A board is named by its switch number (0 to 15, the switch on the card), not by the order in
 * which cards are found; a port by 1 to the board's port count (every card has one port, so
 * port 0 or 2 gives 4).
 *
 * The cards are looked for at the first counting, listing or activation call of the process, and
 * again at each such call while no card device is present (no driver host runs). Once one was
 * present, the board list stays as it was found for as long as the library is loaded: a card that
 * appears later is not seen, nor is one whose device could not be opened or did not answer then
 * (a process that found only such devices sees no board at all). A driver host that does not
 * answer makes the looking wait up to 2 seconds for the open of each of its devices, or 10 seconds
 * for a device's description.
 *
 * Before a port sends or receives, a process calls TQ500_ActiveBoard for the board, then
 * TQ500_Init and TQ500_Config for the port; a send before TQ500_Config gives 22. TQ500_CloseBoard
 * ends the use of the board (a process that ends closes its boards too).
 *
 * Checks run in this order, the first failing one gives the result: no card found at all (1), no
 * board with that number (3), board not active in this process (2), port out of range (4), the
 * export's own arguments (25, 33, 35). A request the driver refuses gives 2; any other result is
 * the card's own answer, passed through.
 *
 * Each wait for the driver host (tq500drv) is bounded: at most 2 seconds to open a card's device
 * and at most 10 seconds for the reply to a request once it is sent (the driver may keep a card
 * busy for some 3.1 s, and serves a card's requests one at a time). The library sends one request
 * at a time for the whole process, all boards and threads together, so a call may first wait while
 * requests of the process's other threads go on, each bounded alike: up to 10 s more behind each
 * one to a host that does not answer (behind one such request, a call whose own host does not
 * answer either ends after some 20 s). A host that does not answer gives the call's failure result
 * once the call's own wait has run out, as a device that cannot be opened does: TQ500_ActiveBoard 2
 * (its query whether a process holds the board fails), TQ500_BoardIsActive 23, the other exports
 * what they give for a failed request (2). */
#ifndef TQ500_H
#define TQ500_H

#include <stddef.h>
#include <stdint.h>

#include "can_records.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(TQ500_BUILDING_LIBRARY)
#define TQ500_API __attribute__((visibility("default")))
#else
#define TQ500_API
#endif

/* ---- records, result codes, discovery, activation ---- */

/* The driver's description of one card, 16 bytes. */
typedef struct BoardInfoReply {
  uint16_t portCount;   /* low byte used */
  uint16_t deviceId;
  uint16_t vendorId;
  uint16_t subDeviceId; /* card kind = subDeviceId & 0xFF0F */
  uint16_t subVendorId;
  uint16_t subAuxId;
  uint16_t irqNo;       /* low byte used */
  uint16_t switchNo;    /* low byte used, 0..15 */
} BoardInfoReply;

TQ500_STATIC_ASSERT(sizeof(BoardInfoReply) == 16, "BoardInfoReply is 16 bytes");
TQ500_STATIC_ASSERT(offsetof(BoardInfoReply, deviceId) == 2, "BoardInfoReply.deviceId");
TQ500_STATIC_ASSERT(offsetof(BoardInfoReply, vendorId) == 4, "BoardInfoReply.vendorId");
TQ500_STATIC_ASSERT(offsetof(BoardInfoReply, subDeviceId) == 6, "BoardInfoReply.subDeviceId");
TQ500_STATIC_ASSERT(offsetof(BoardInfoReply, subVendorId) == 8, "BoardInfoReply.subVendorId");
TQ500_STATIC_ASSERT(offsetof(BoardInfoReply, subAuxId) == 10, "BoardInfoReply.subAuxId");
TQ500_STATIC_ASSERT(offsetof(BoardInfoReply, irqNo) == 12, "BoardInfoReply.irqNo");
TQ500_STATIC_ASSERT(offsetof(BoardInfoReply, switchNo) == 14, "BoardInfoReply.switchNo");

/* A user callback; runs on the board's event thread. */
typedef void (*UserIsrProc)(void);

#define TQ500_DLL_VERSION 0x0209
#define TQ500_MAX_BOARDS 16

/* Card kinds, subDeviceId & 0xFF0F. */
#define TQ500_KIND_MASK 0xFF0F
#define TQ500_KIND_TQ500 0xC101
#define TQ500_KIND_WZL500 0xC104
#define TQ500_KIND_HRB500 0xC108

/* Result codes; the library passes the driver's result byte through unchanged. 1 to 4 are about
 * the call (which board, which port, its state in this process), 7 to 27 the card's answer to a
 * port or command request, 30 to 36 the firmware loader, 239 the system-message setting. */
enum {
  TQ500_RESULT_SUCCESS = 0,
  TQ500_RESULT_NOT_INITIALISED = 1,     /* no card device found, or opening it failed */
  TQ500_RESULT_NOT_ACTIVE = 2,          /* also: request failed, activation refused */
  TQ500_RESULT_REQUEST_FAILED = 2,
  TQ500_RESULT_NO_BOARD = 3,
  TQ500_RESULT_BAD_PORT = 4,
  TQ500_RESULT_WRONG_MODE = 7,
  TQ500_RESULT_NO_FRAME = 21,
  TQ500_RESULT_SEND_FAILED = 22,        /* sending: not sent; receiving: frames were lost */
  TQ500_RESULT_FRAMES_LOST = 22,
  TQ500_RESULT_NO_ANSWER = 23,
  TQ500_RESULT_CYCLIC_TABLE = 24,
  TQ500_RESULT_OUT_OF_RANGE = 25,
  TQ500_RESULT_NO_COMMAND_REPLY = 26,
  TQ500_RESULT_NOT_RUNNING = 27,
  TQ500_RESULT_NO_FIRMWARE = 30,
  TQ500_RESULT_LOADER_REFUSED = 31,
  TQ500_RESULT_DELETE_REFUSED = 32,
  TQ500_RESULT_BAD_FIRMWARE_DATA = 33,
  TQ500_RESULT_LOADER_ERROR = 34,
  TQ500_RESULT_LOADER_NOT_OPEN = 35,
  TQ500_RESULT_DATE_TIME_REFUSED = 36,
  TQ500_RESULT_SYSTEM_MSG_REFUSED = 239
};

/* Discovery and the board list. The totals count the cards found; the per-kind SwitchNo calls
 * turn an index 0 .. total of that kind - 1 into the switch number every other export takes. */
TQ500_API uint16_t TQ500_GetDllVersion(void);
TQ500_API uint16_t TQ500_TotalBoard(void);
TQ500_API uint16_t TQ500_TotalTQ500Board(void);
TQ500_API uint16_t TQ500_TotalWZL500Board(void);
TQ500_API uint16_t TQ500_TotalHRB500Board(void);
TQ500_API uint16_t TQ500_GetTQ500BoardSwitchNo(uint8_t index, uint8_t* switchNo);
TQ500_API uint16_t TQ500_GetWZL500BoardSwitchNo(uint8_t index, uint8_t* switchNo);
TQ500_API uint16_t TQ500_GetHRB500BoardSwitchNo(uint8_t index, uint8_t* switchNo);
TQ500_API uint16_t TQ500_GetBoardInf(uint8_t boardNo, uint32_t* vendorId, uint32_t* deviceId,
                                     uint32_t* subVendorId, uint32_t* subDeviceId,
                                     uint32_t* subAuxId, uint32_t* irqNo);
TQ500_API uint16_t TQ500_GetCardPortNum(uint8_t boardNo, uint8_t* portCount);

/* Activation: one process at a time uses a board; ActiveBoard gives 2 while another process has it
 * active, and 0 without doing anything while this process has it active already. BoardIsActive: 1
 * while any process (this one too) has it active, 0 while none has, 23 when the driver could not
 * be asked. CloseBoard of a board that is not active gives 0. */
TQ500_API uint16_t TQ500_ActiveBoard(uint8_t boardNo);
TQ500_API uint16_t TQ500_CloseBoard(uint8_t boardNo);
TQ500_API uint16_t TQ500_BoardIsActive(uint8_t boardNo);

/* ---- frames, port control, cyclic messages, raw memory, commands, loader ---- */

/* Frames. mode 0 = 11-bit identifier, otherwise 29-bit; dlc above 8 is sent as 8. Receiving
 * gives 21 when no frame waits, and 22 with a valid frame when frames were lost before it. The
 * multi-frame calls return the number of frames, not a result code. */
TQ500_API uint16_t TQ500_SendWithoutStruct(uint8_t boardNo, uint8_t port, uint8_t mode, uint32_t id,
                                           uint8_t rtr, uint8_t dlc, const uint8_t* data);
TQ500_API uint16_t TQ500_SendMsg(uint8_t boardNo, uint8_t port, const CanPacket* packet);
TQ500_API uint16_t TQ500_ReceiveWithoutStruct(uint8_t boardNo, uint8_t port, uint8_t* mode,
                                              uint32_t* id, uint8_t* rtr, uint8_t* dlc,
                                              uint8_t* data, uint32_t* timeHigh, uint32_t* timeLow);
TQ500_API uint16_t TQ500_ReceiveMsg(uint8_t boardNo, uint8_t port, CanPacket* packet);
TQ500_API uint32_t TQ500_ReceiveMultiMsg(uint8_t boardNo, uint8_t port, uint32_t count,
                                         uint16_t timeLimitMs, CanPacket* packets);
TQ500_API uint32_t TQ500_ReceiveMultiMsgWithoutStruct(uint8_t boardNo, uint8_t port, uint32_t count,
                                                      uint16_t timeLimitMs, uint8_t* modes,
                                                      uint32_t* ids, uint8_t* rtrs, uint8_t* dlcs,
                                                      uint8_t* data, uint32_t* timeHighs,
                                                      uint32_t* timeLows);
TQ500_API uint16_t TQ500_RxMsgCount(uint8_t boardNo, uint8_t port);

/* Port control and configuration. Init and then Config (acceptance filter and bit rate, see
 * PortConfig) make a port ready to send and receive. */
TQ500_API uint16_t TQ500_Reset(uint8_t boardNo, uint8_t port);
TQ500_API uint16_t TQ500_Init(uint8_t boardNo, uint8_t port);
TQ500_API uint16_t TQ500_HardwareReset(uint8_t boardNo, uint8_t port);
TQ500_API uint16_t TQ500_Check186Mode(uint8_t boardNo, uint8_t* mode);
TQ500_API uint16_t TQ500_Status(uint8_t boardNo, uint8_t port, uint8_t* status);
TQ500_API uint16_t TQ500_ConfigWithoutStruct(uint8_t boardNo, uint8_t port, uint32_t accCode,
                                             uint32_t accMask, uint8_t baudIndex, uint8_t bt0,
                                             uint8_t bt1);
TQ500_API uint16_t TQ500_Config(uint8_t boardNo, uint8_t port, const PortConfig* config);
TQ500_API uint16_t TQ500_SJA1000Config(uint8_t boardNo, uint8_t port, uint32_t accCode,
                                       uint32_t accMask, uint8_t baudIndex, uint8_t bt0, uint8_t bt1);
TQ500_API uint16_t TQ500_ClearBufferStatus(uint8_t boardNo, uint8_t port);
TQ500_API uint16_t TQ500_ClearSoftBuffer(uint8_t boardNo, uint8_t port);
TQ500_API uint16_t TQ500_ClearTxSoftBuffer(uint8_t boardNo, uint8_t port);
TQ500_API uint16_t TQ500_ClearRxSoftBuffer(uint8_t boardNo, uint8_t port);
TQ500_API uint16_t TQ500_ClearDataOverrun(uint8_t boardNo, uint8_t port);
TQ500_API uint16_t TQ500_InputByte(uint8_t boardNo, uint8_t port, uint8_t reg, uint8_t* value);
TQ500_API uint16_t TQ500_OutputByte(uint8_t boardNo, uint8_t port, uint8_t reg, uint8_t value);
TQ500_API uint16_t TQ500_EnableSJA1000(uint8_t boardNo, uint8_t port);
TQ500_API uint16_t TQ500_DisableSJA1000(uint8_t boardNo, uint8_t port);
TQ500_API uint16_t TQ500_SetSystemMsg(uint8_t boardNo, uint8_t port, uint8_t on);
TQ500_API uint16_t TQ500_IsTxTimeout(uint8_t boardNo, uint8_t port, uint8_t* timedOut);
TQ500_API uint16_t TQ500_AdjustDateTime(uint8_t boardNo);
TQ500_API uint16_t TQ500_AutoResetFirmware(uint8_t boardNo, uint8_t on);

/* Cyclic messages, sent by the card itself; period (units of 0.1 ms) and repeatCount go to the
 * card unchanged. Add gives the message number the other calls take. 24: table full or no such
 * message. */
TQ500_API uint16_t TQ500_AddCyclicTxMsg(uint8_t boardNo, uint8_t port, uint8_t mode, uint32_t id,
                                        uint8_t rtr, uint8_t dlc, const uint8_t* data,
                                        uint32_t period, uint32_t repeatCount, uint8_t* msgNo);
TQ500_API uint16_t TQ500_DeleteCyclicTxMsg(uint8_t boardNo, uint8_t port, uint8_t msgNo);
TQ500_API uint16_t TQ500_EnableCyclicTxMsg(uint8_t boardNo, uint8_t port, uint8_t msgNo);
TQ500_API uint16_t TQ500_DisableCyclicTxMsg(uint8_t boardNo, uint8_t port, uint8_t msgNo);
TQ500_API uint16_t TQ500_CheckCyclicTxRestMsg(uint8_t boardNo, uint8_t port, uint8_t msgNo,
                                              uint32_t* rest);

/* Raw memory, card commands and the user program. Offsets and lengths outside the card's
 * memory give 25; ReceiveCmd gives 26 while no reply waits. */
TQ500_API uint16_t TQ500_DPRAMReadByte(uint8_t boardNo, uint8_t port, uint16_t offset, uint8_t* value);
TQ500_API uint16_t TQ500_DPRAMReadWord(uint8_t boardNo, uint8_t port, uint16_t offset,
                                       uint16_t* value);
TQ500_API uint16_t TQ500_DPRAMReadDword(uint8_t boardNo, uint8_t port, uint16_t offset,
                                        uint32_t* value);
TQ500_API uint16_t TQ500_DPRAMReadMultiByte(uint8_t boardNo, uint8_t port, uint16_t offset,
                                            uint8_t* buffer, uint16_t length);
TQ500_API uint16_t TQ500_DPRAMWriteByte(uint8_t boardNo, uint8_t port, uint16_t offset, uint8_t value);
TQ500_API uint16_t TQ500_DPRAMWriteWord(uint8_t boardNo, uint8_t port, uint16_t offset,
                                        uint16_t value);
TQ500_API uint16_t TQ500_DPRAMWriteDword(uint8_t boardNo, uint8_t port, uint16_t offset,
                                         uint32_t value);
TQ500_API uint16_t TQ500_DPRAMWriteMultiByte(uint8_t boardNo, uint8_t port, uint16_t offset,
                                             const uint8_t* data, uint16_t length);
TQ500_API uint16_t TQ500_DPRAMMemset(uint8_t boardNo, uint8_t port, uint16_t offset, uint8_t fill,
                                     uint16_t length);
TQ500_API uint16_t TQ500_DPRAMInttToTQ500(uint8_t boardNo, uint8_t port, uint8_t code);
TQ500_API uint16_t TQ500_SendCmd(uint8_t boardNo, uint8_t port, const uint8_t* command,
                                 uint16_t length);
TQ500_API uint16_t TQ500_ReceiveCmd(uint8_t boardNo, uint8_t port, uint8_t* buffer, uint16_t* length);
TQ500_API uint16_t TQ500_ClearReceiveCmd(uint8_t boardNo, uint8_t port);
TQ500_API uint16_t TQ500_InstallUserISR(uint8_t boardNo, UserIsrProc callback);
TQ500_API uint16_t TQ500_RemoveUserISR(uint8_t boardNo);
TQ500_API uint16_t TQ500_ReadUserInttType(uint8_t boardNo, uint8_t* type);
TQ500_API uint16_t TQ500_RunUserProgram(uint8_t boardNo, uint8_t window);
TQ500_API uint16_t TQ500_EndUserProgram(uint8_t boardNo, uint8_t window);
TQ500_API uint16_t TQ500_InttForDebugMonitor(uint32_t value);

/* Firmware loader and CRC. Load_Init opens the loader (35 until it succeeded); then the
 * description (Load_DownloadInfo) goes before the data blocks. Load_CalculatedCRC returns the
 * CRC-16/XMODEM of the data, not a result code. */
TQ500_API uint16_t TQ500_Load_Init(uint8_t boardNo);
TQ500_API uint16_t TQ500_Load_GetFirmwareInfo(uint8_t boardNo, FirmwareInfo* info);
TQ500_API uint16_t TQ500_Load_DeleteFirmware(uint8_t boardNo);
TQ500_API uint16_t TQ500_Load_RunProgram(uint8_t boardNo);
TQ500_API uint16_t TQ500_Load_Reset(uint8_t boardNo);
TQ500_API uint16_t TQ500_Load_IntoDownloadMode(uint8_t boardNo);
TQ500_API uint16_t TQ500_Load_DownloadInfo(uint8_t boardNo, FirmwareInfo info);
TQ500_API uint16_t TQ500_Load_DownloadData(uint8_t boardNo, uint16_t blockNo, const uint8_t* data,
                                           uint16_t length);
TQ500_API uint16_t TQ500_Load_CalculatedCRC(const uint8_t* data, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif
