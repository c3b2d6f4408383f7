/*
 * Loads a board library through the platform's module calls and fills the program's single
 * LibraryBindings table with its exports. Each binder stores its module handle first, then binds
 * the names in a fixed order through one template helper, stopping at the first missing export.
 * Both binders write the same common slots, so those slots point into whichever library was bound
 * last. FreeBoundLibraries releases each stored handle and clears it.
 */
#include "bus-utility/core/library_bindings.h"

namespace korvane {

// A function-local static: built on first call, it is one table for the whole program, with every
// slot null until a binder fills it.
LibraryBindings& bindings() {
  static LibraryBindings table;
  return table;
}

namespace {

// Binds one export into its slot; false when the library lacks it.
template <typename Fn>
bool bind(platform::ModuleHandle module, const char* name, Fn& slot) {
  void* address = platform::getProcAddress(module, name);
  if (!address) return false;
  // The untyped address is cast to Fn, the slot's own pointer type, so one template serves every
  // signature.
  slot = reinterpret_cast<Fn>(address);
  return true;
}

}  // namespace

bool BindKbxLibrary() {
  LibraryBindings& b = bindings();
  platform::ModuleHandle m = platform::loadLibrary("VARNKBX.Dll");
  // The handle is stored before the null check, so a failed load records null and binds nothing.
  b.kbxModule = m;
  if (!m) return false;
  // The && chain short-circuits: the first missing export returns false and no later name is
  // tried. Slots before it stay bound, and slots after it keep their earlier values.
  return bind(m, "CAN_TotalBoard", b.CAN_TotalBoard) &&
         bind(m, "CAN_GetDllVersion", b.GetDllVersion) &&
         bind(m, "CAN_ActiveBoard", b.ActiveBoard) &&
         bind(m, "CAN_BoardIsActive", b.BoardIsActive) && bind(m, "CAN_Reset", b.Reset) &&
         bind(m, "CAN_Init", b.Init) && bind(m, "CAN_Config", b.Config) &&
         bind(m, "CAN_Status", b.Status) && bind(m, "CAN_SendMsg", b.SendMsg) &&
         bind(m, "CAN_RxMsgCount", b.RxMsgCount) && bind(m, "CAN_ReceiveMsg", b.ReceiveMsg) &&
         bind(m, "CAN_ClearSoftBuffer", b.ClearSoftBuffer) &&
         bind(m, "CAN_ClearDataOverrun", b.ClearDataOverrun) &&
         bind(m, "CAN_OutputByte", b.OutputByte) && bind(m, "CAN_InputByte", b.InputByte) &&
         bind(m, "CAN_CloseBoard", b.CloseBoard) && bind(m, "CAN_EnableRxIrq", b.EnableRxIrq) &&
         bind(m, "CAN_DisableRxIrq", b.DisableRxIrq) &&
         bind(m, "CAN_RxIrqStatus", b.RxIrqStatus) && bind(m, "CAN_InstallIrq", b.InstallIrq) &&
         bind(m, "CAN_RemoveIrq", b.RemoveIrq) && bind(m, "CAN_IrqStatus", b.IrqStatus) &&
         bind(m, "CAN_GetSystemFreq", b.GetSystemFreq);
}

bool BindTq500Library() {
  LibraryBindings& b = bindings();
  platform::ModuleHandle m = platform::loadLibrary("TQ500.Dll");
  b.tq500Module = m;
  if (!m) return false;
  // Same scheme as the plain binder. Besides the card-only slots, it overwrites the common slots,
  // such as GetDllVersion and SendMsg, with the card library's exports.
  return bind(m, "TQ500_TotalBoard", b.TQ500_TotalBoard) &&
         bind(m, "TQ500_GetBoardInf", b.TQ500_GetBoardInf) &&
         bind(m, "TQ500_GetDllVersion", b.GetDllVersion) &&
         bind(m, "TQ500_ActiveBoard", b.ActiveBoard) &&
         bind(m, "TQ500_BoardIsActive", b.BoardIsActive) && bind(m, "TQ500_Reset", b.Reset) &&
         bind(m, "TQ500_Init", b.Init) && bind(m, "TQ500_Config", b.Config) &&
         bind(m, "TQ500_Status", b.Status) && bind(m, "TQ500_SendMsg", b.SendMsg) &&
         bind(m, "TQ500_RxMsgCount", b.RxMsgCount) && bind(m, "TQ500_ReceiveMsg", b.ReceiveMsg) &&
         bind(m, "TQ500_ClearSoftBuffer", b.ClearSoftBuffer) &&
         bind(m, "TQ500_ClearDataOverrun", b.ClearDataOverrun) &&
         bind(m, "TQ500_OutputByte", b.OutputByte) && bind(m, "TQ500_InputByte", b.InputByte) &&
         bind(m, "TQ500_CloseBoard", b.CloseBoard) &&
         bind(m, "TQ500_TotalTQ500Board", b.TotalTQ500Board) &&
         bind(m, "TQ500_TotalWZL500Board", b.TotalWZL500Board) &&
         bind(m, "TQ500_TotalHRB500Board", b.TotalHRB500Board) &&
         bind(m, "TQ500_Check186Mode", b.Check186Mode) &&
         bind(m, "TQ500_GetTQ500BoardSwitchNo", b.GetTQ500BoardSwitchNo) &&
         bind(m, "TQ500_GetWZL500BoardSwitchNo", b.GetWZL500BoardSwitchNo) &&
         bind(m, "TQ500_GetHRB500BoardSwitchNo", b.GetHRB500BoardSwitchNo) &&
         bind(m, "TQ500_Load_Init", b.Load_Init) &&
         bind(m, "TQ500_Load_GetFirmwareInfo", b.Load_GetFirmwareInfo) &&
         bind(m, "TQ500_Load_DeleteFirmware", b.Load_DeleteFirmware) &&
         bind(m, "TQ500_Load_RunProgram", b.Load_RunProgram) &&
         bind(m, "TQ500_Load_Reset", b.Load_Reset) &&
         bind(m, "TQ500_Load_IntoDownloadMode", b.Load_IntoDownloadMode) &&
         bind(m, "TQ500_Load_CalculatedCRC", b.Load_CalculatedCRC) &&
         bind(m, "TQ500_Load_DownloadInfo", b.Load_DownloadInfo) &&
         bind(m, "TQ500_Load_DownloadData", b.Load_DownloadData) &&
         bind(m, "TQ500_AddCyclicTxMsg", b.AddCyclicTxMsg) &&
         bind(m, "TQ500_DeleteCyclicTxMsg", b.DeleteCyclicTxMsg) &&
         bind(m, "TQ500_EnableCyclicTxMsg", b.EnableCyclicTxMsg) &&
         bind(m, "TQ500_DisableCyclicTxMsg", b.DisableCyclicTxMsg) &&
         bind(m, "TQ500_AdjustDateTime", b.AdjustDateTime);
}

void FreeBoundLibraries() {
  LibraryBindings& b = bindings();
  // Each handle is freed only if a binder stored one, then cleared, so a second call does nothing.
  if (b.kbxModule) platform::freeLibrary(b.kbxModule);
  if (b.tq500Module) platform::freeLibrary(b.tq500Module);
  b.kbxModule = nullptr;
  b.tq500Module = nullptr;
}

}  // namespace korvane
