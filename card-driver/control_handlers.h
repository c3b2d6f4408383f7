// The request handlers, one per control code, and the helpers they share.
#pragma once
#include <cstdint>

#include "card-driver/control_call.h"

namespace tq500drv {

// Activation, closing, resets.
void GetDriverVersion(ControlCall&);
// Replies with 16 bytes: eight little-endian 16-bit fields. On the strided kind, the switch number
// is the high nibble of the identity register.
void GetBoardInfo(ControlCall&);
void BoardIsActive(ControlCall&);
// Holds the board lock. The request is refused if the board is already active or if either named
// event cannot be opened.
void ActivateBoard(ControlCall&);
// Closes the events, and sends a firmware reset only when the card last answered in firmware mode.
// It waits kFirmwareSettleMs both before and after.
void CloseBoard(ControlCall&);
void InstallIrq(ControlCall&);
void RemoveIrq(ControlCall&);
void AutoResetFirmware(ControlCall&);
// Clears the queues and sends a soft reset, then starts the firmware and the user program.
// InitPort does the same without the soft reset.
void ResetPort(ControlCall&);
void InitPort(ControlCall&);
// On success, zero-fills the user window in two halves.
void HardwareReset(ControlCall&);
// Replies with two bytes: the result, then 1 for firmware mode or 0 for loader mode.
void Check186Mode(ControlCall&);
void SetDateTime(ControlCall&);

// Port configuration and controller.
void ConfigPort(ControlCall&);
void ControllerConfig(ControlCall&);
void PortStatus(ControlCall&);
void EnableController(ControlCall&);
void DisableController(ControlCall&);
void ReadControllerReg(ControlCall&);
void WriteControllerReg(ControlCall&);
void ClearDataOverrun(ControlCall&);
void SetSystemMsg(ControlCall&);
void IsTxTimeout(ControlCall&);
void ClearSoftBuffer(ControlCall&);
void ClearBufferStatus(ControlCall&);
void ClearTxSoftBuffer(ControlCall&);
void ClearRxSoftBuffer(ControlCall&);

// Frames.
void SendMsg(ControlCall&);
void RxMsgCount(ControlCall&);
void ReceiveMsg(ControlCall&);

// Cyclic messages.
void AddCyclicTx(ControlCall&);
// These three share slotRequest in cyclic.cpp. They differ only in the command they send.
void EnableCyclicTx(ControlCall&);
void DeleteCyclicTx(ControlCall&);
void DisableCyclicTx(ControlCall&);
void CyclicTxRest(ControlCall&);

// Raw memory.
void DpramReadByte(ControlCall&);
void DpramReadWord(ControlCall&);
void DpramReadDword(ControlCall&);
void DpramWriteByte(ControlCall&);
void DpramWriteWord(ControlCall&);
void DpramWriteDword(ControlCall&);
void DpramWriteBlock(ControlCall&);
void DpramReadBlock(ControlCall&);
void InterruptCard(ControlCall&);

// User commands and user program.
void SendCmd(ControlCall&);
void ReceiveCmd(ControlCall&);
void ClearReceiveCmd(ControlCall&);
void RunUserProgram(ControlCall&);
void EndUserProgram(ControlCall&);

// User interrupts and debug texts.
void InstallUserIsr(ControlCall&);
void RemoveUserIsr(ControlCall&);
void GetUserIntCount(ControlCall&);
void ReadUserIntType(ControlCall&);
void GetDebugText(ControlCall&);
void NoOperation(ControlCall&);

// Loader.
void LoadInit(ControlCall&);
void LoadGetFwInfo(ControlCall&);
void LoadDeleteFw(ControlCall&);
void LoadRun(ControlCall&);
void LoadReset(ControlCall&);
void LoadDownloadMode(ControlCall&);
void LoadBegin(ControlCall&);
void LoadBlock(ControlCall&);

}  // namespace tq500drv
