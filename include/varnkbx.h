/* The plain-board library VARNKBX ("VARNKBX.Dll", libvarnkbx.so): its exports and result codes.
 *
 * Boards are numbered 0 to CAN_TotalBoard() - 1, ports 1 to the board's port count. Every export
 * is safe to call from several threads at once. Checks run in this order, the first failing one
 * gives the result: no such board (3), board not active in this process (2), port out of range
 * (4), the export's own arguments (25).
 *
 * Received time stamps count ticks of CAN_GetSystemFreq() (nanoseconds of the monotonic clock at
 * which the frame went onto the bus). */
#ifndef TQ500_VARNKBX_H
#define TQ500_VARNKBX_H

#include <stdint.h>

#include "can_records.h"

#define VARNKBX_OK 0          /* success */
#define VARNKBX_NO_DEVICE 1   /* the board's bus could not be attached (CAN_ActiveBoard) */
#define VARNKBX_NOT_ACTIVE 2  /* board not activated in this process */
#define VARNKBX_NO_BOARD 3    /* no board with that number */
#define VARNKBX_BAD_PORT 4    /* port 0 or above the board's port count */
#define VARNKBX_NO_FRAME 21   /* CAN_ReceiveMsg: no received frame waiting */
#define VARNKBX_LOST 22       /* CAN_ReceiveMsg: frame delivered; frames were lost before it */
#define VARNKBX_BAD_ARG 25    /* null pointer, identifier beyond 11/29 bits, register above 127 */

#if defined(__GNUC__)
#define VARNKBX_API __attribute__((visibility("default")))
#else
#define VARNKBX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Number of plain boards. */
VARNKBX_API int32_t CAN_TotalBoard(void);
/* Outputs (any may be null): board number, port count, 0, model code, 0, 0. */
VARNKBX_API uint16_t CAN_GetBoardInf(uint8_t board, uint32_t* boardNo, uint32_t* portCount,
                                     uint32_t* reserved1, uint32_t* modelCode, uint32_t* reserved2,
                                     uint32_t* reserved3);
VARNKBX_API uint16_t CAN_GetCardPortNum(uint8_t board, uint8_t* portCount);
VARNKBX_API uint16_t CAN_GetDllVersion(void); /* 0x0100 */

/* Activation attaches every port to its bus (125 kbit/s, all frames accepted, reception off).
 * Activating an active board changes nothing. Closing a board that is not active gives 0. */
VARNKBX_API uint16_t CAN_ActiveBoard(uint8_t board);
VARNKBX_API uint16_t CAN_BoardIsActive(uint8_t board); /* 1 active, 0 not, 3 no such board */
VARNKBX_API uint16_t CAN_CloseBoard(uint8_t board);

/* Reset: reception off, waiting frames and the loss count dropped. Init: Reset and the default
 * configuration. Config: bit rate (baudIndex 1..8, else BT0/BT1 at 16 MHz) and the acceptance
 * filter of the controller in single-filter mode: byte n of accCode/accMask (n = 0 the lowest
 * byte) is acceptance code/mask register n, a mask bit 1 = "don't care". */
VARNKBX_API uint16_t CAN_Reset(uint8_t board, uint8_t port);
VARNKBX_API uint16_t CAN_Init(uint8_t board, uint8_t port);
VARNKBX_API uint16_t CAN_Config(uint8_t board, uint8_t port, const PortConfig* config);
/* Status byte: bit 0 frames waiting, bit 1 frames lost since the last clearing, bits 2 and 3
 * transmitter idle (always set). */
VARNKBX_API uint16_t CAN_Status(uint8_t board, uint8_t port, uint8_t* status);

/* dlc above 8 is sent as 8; mode non-zero = 29-bit identifier. */
VARNKBX_API uint16_t CAN_SendMsg(uint8_t board, uint8_t port, const CanPacket* packet);
/* Frames waiting in the port's receive buffer (4096 frames); 0 on every failure. */
VARNKBX_API uint16_t CAN_RxMsgCount(uint8_t board, uint8_t port);
VARNKBX_API uint16_t CAN_ReceiveMsg(uint8_t board, uint8_t port, CanPacket* packet);
/* Drops the waiting frames and the loss count. */
VARNKBX_API uint16_t CAN_ClearSoftBuffer(uint8_t board, uint8_t port);
/* Drops the loss count only. */
VARNKBX_API uint16_t CAN_ClearDataOverrun(uint8_t board, uint8_t port);
/* A register image of 128 bytes per port; it has no effect on the simulated controller. */
VARNKBX_API uint16_t CAN_OutputByte(uint8_t board, uint8_t port, uint8_t reg, uint8_t value);
VARNKBX_API uint16_t CAN_InputByte(uint8_t board, uint8_t port, uint8_t reg, uint8_t* value);

/* A port stores received frames while its reception is enabled and the board's receive
 * interrupt is installed, in either order. */
VARNKBX_API uint16_t CAN_EnableRxIrq(uint8_t board, uint8_t port);
VARNKBX_API uint16_t CAN_DisableRxIrq(uint8_t board, uint8_t port);
VARNKBX_API uint16_t CAN_RxIrqStatus(uint8_t board, uint8_t port, uint8_t* enabled);
VARNKBX_API uint16_t CAN_InstallIrq(uint8_t board);
VARNKBX_API uint16_t CAN_RemoveIrq(uint8_t board);
VARNKBX_API uint16_t CAN_IrqStatus(uint8_t board, uint8_t* installed);

/* Ticks per second of received time stamps: 1000000000. */
VARNKBX_API int64_t CAN_GetSystemFreq(void);

#ifdef __cplusplus
}
#endif

#endif
