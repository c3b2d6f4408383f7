// The table of functions bound from whichever board library the open board needs. The common
// slots are filled from the library of the board being opened, so both families are called alike.
#pragma once
#include <cstdint>

#include "can_records.h"
#include "platform/module.h"

namespace korvane {

struct LibraryBindings {
  platform::ModuleHandle kbxModule = nullptr;
  platform::ModuleHandle tq500Module = nullptr;
  uint8_t kbxFound = 0;
  uint8_t tq500Found = 0;

  // Common slots: CAN_<slot> for a plain board, TQ500_<slot> for a card.
  uint16_t (*GetDllVersion)() = nullptr;
  uint16_t (*ActiveBoard)(uint8_t board) = nullptr;
  uint16_t (*CloseBoard)(uint8_t board) = nullptr;
  uint16_t (*BoardIsActive)(uint8_t board) = nullptr;
  uint16_t (*Reset)(uint8_t board, uint8_t port) = nullptr;
  uint16_t (*Init)(uint8_t board, uint8_t port) = nullptr;
  uint16_t (*Config)(uint8_t board, uint8_t port, const PortConfig* config) = nullptr;
  uint16_t (*Status)(uint8_t board, uint8_t port, uint8_t* status) = nullptr;
  uint16_t (*SendMsg)(uint8_t board, uint8_t port, const CanPacket* packet) = nullptr;
  uint16_t (*RxMsgCount)(uint8_t board, uint8_t port) = nullptr;
  uint16_t (*ReceiveMsg)(uint8_t board, uint8_t port, CanPacket* packet) = nullptr;
  uint16_t (*ClearSoftBuffer)(uint8_t board, uint8_t port) = nullptr;
  uint16_t (*ClearDataOverrun)(uint8_t board, uint8_t port) = nullptr;
  uint16_t (*OutputByte)(uint8_t board, uint8_t port, uint8_t reg, uint8_t value) = nullptr;
  uint16_t (*InputByte)(uint8_t board, uint8_t port, uint8_t reg, uint8_t* value) = nullptr;

  // Plain boards only.
  uint16_t (*CAN_GetCardPortNum)(uint8_t board, uint8_t* portCount) = nullptr;
  int32_t (*CAN_TotalBoard)() = nullptr;
  uint16_t (*CAN_GetBoardInf)(uint8_t board, uint32_t*, uint32_t*, uint32_t*, uint32_t* modelCode,
                              uint32_t*, uint32_t*) = nullptr;
  uint16_t (*EnableRxIrq)(uint8_t board, uint8_t port) = nullptr;
  uint16_t (*DisableRxIrq)(uint8_t board, uint8_t port) = nullptr;
  uint16_t (*RxIrqStatus)(uint8_t board, uint8_t port, uint8_t* enabled) = nullptr;
  uint16_t (*InstallIrq)(uint8_t board) = nullptr;
  uint16_t (*RemoveIrq)(uint8_t board) = nullptr;
  uint16_t (*IrqStatus)(uint8_t board, uint8_t* installed) = nullptr;
  int64_t (*GetSystemFreq)() = nullptr;

  // Cards only.
  uint16_t (*TQ500_TotalBoard)() = nullptr;
  uint16_t (*TQ500_GetBoardInf)(uint8_t board, uint32_t* vendorId, uint32_t* deviceId,
                                uint32_t* subVendorId, uint32_t* subDeviceId, uint32_t* subAuxId,
                                uint32_t* irqNo) = nullptr;
  uint16_t (*TotalTQ500Board)() = nullptr;
  uint16_t (*TotalWZL500Board)() = nullptr;
  uint16_t (*TotalHRB500Board)() = nullptr;
  uint16_t (*Check186Mode)(uint8_t board, uint8_t* mode) = nullptr;
  uint16_t (*GetTQ500BoardSwitchNo)(uint8_t index, uint8_t* switchNo) = nullptr;
  uint16_t (*GetWZL500BoardSwitchNo)(uint8_t index, uint8_t* switchNo) = nullptr;
  uint16_t (*GetHRB500BoardSwitchNo)(uint8_t index, uint8_t* switchNo) = nullptr;
  uint16_t (*AdjustDateTime)(uint8_t board) = nullptr;
  uint16_t (*Load_Init)(uint8_t board) = nullptr;
  uint16_t (*Load_GetFirmwareInfo)(uint8_t board, FirmwareInfo* info) = nullptr;
  uint16_t (*Load_DeleteFirmware)(uint8_t board) = nullptr;
  uint16_t (*Load_RunProgram)(uint8_t board) = nullptr;
  uint16_t (*Load_Reset)(uint8_t board) = nullptr;
  uint16_t (*Load_IntoDownloadMode)(uint8_t board) = nullptr;
  uint16_t (*Load_CalculatedCRC)(const uint8_t* data, uint32_t length) = nullptr;
  uint16_t (*Load_DownloadInfo)(uint8_t board, FirmwareInfo info) = nullptr;
  uint16_t (*Load_DownloadData)(uint8_t board, uint16_t blockNo, const uint8_t* data,
                                uint16_t length) = nullptr;
  uint16_t (*AddCyclicTxMsg)(uint8_t board, uint8_t port, uint8_t mode, uint32_t id, uint8_t rtr,
                             uint8_t dlc, const uint8_t* data, uint32_t period,
                             uint32_t repeatCount, uint8_t* msgNo) = nullptr;
  uint16_t (*DeleteCyclicTxMsg)(uint8_t board, uint8_t port, uint8_t msgNo) = nullptr;
  uint16_t (*EnableCyclicTxMsg)(uint8_t board, uint8_t port, uint8_t msgNo) = nullptr;
  uint16_t (*DisableCyclicTxMsg)(uint8_t board, uint8_t port, uint8_t msgNo) = nullptr;
};

// The one table of the program.
LibraryBindings& bindings();

// Load "VARNKBX.Dll" / "TQ500.Dll" into the family's module handle and bind every export in
// order; the first missing one fails the binding, leaving earlier slots bound and the library
// loaded. A library loaded earlier is loaded again without being freed.
bool BindKbxLibrary();
bool BindTq500Library();

// At the main dialog's end: frees each library a binder loaded.
void FreeBoundLibraries();

}  // namespace korvane
