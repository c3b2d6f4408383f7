// The table of control codes and the step that runs a request's handler.
#include <array>
#include <utility>

#include "card-driver/control_dispatch.h"
#include "card-driver/control_handlers.h"
#include "tq500_ioctl.h"

namespace tq500drv {
namespace {

using namespace tq500;

// Maps each control code to its handler. The element count is written out and must match the
// entries. One entry too many fails to compile. One too few leaves trailing {0, nullptr} elements,
// which findHandler can return for code 0, and the caller then treats that code as unknown. Each
// code should appear only once, since a later duplicate is never reached.
constexpr std::array<std::pair<uint32_t, ControlHandler>, 63> kHandlers = {{
    {IOCTL_TQ500_GET_DRIVER_VERSION, GetDriverVersion},
    {IOCTL_TQ500_DPRAM_READ_BYTE, DpramReadByte},
    {IOCTL_TQ500_DPRAM_READ_WORD, DpramReadWord},
    {IOCTL_TQ500_DPRAM_READ_DWORD, DpramReadDword},
    {IOCTL_TQ500_DPRAM_WRITE_BYTE, DpramWriteByte},
    {IOCTL_TQ500_DPRAM_WRITE_WORD, DpramWriteWord},
    {IOCTL_TQ500_DPRAM_WRITE_DWORD, DpramWriteDword},
    {IOCTL_TQ500_INSTALL_IRQ, InstallIrq},
    {IOCTL_TQ500_REMOVE_IRQ, RemoveIrq},
    {IOCTL_TQ500_SET_DATE_TIME, SetDateTime},
    {IOCTL_TQ500_BOARD_IS_ACTIVE, BoardIsActive},
    {IOCTL_TQ500_RESET_PORT, ResetPort},
    {IOCTL_TQ500_CHECK_186_MODE, Check186Mode},
    {IOCTL_TQ500_ADD_CYCLIC_TX, AddCyclicTx},
    {IOCTL_TQ500_GET_BOARD_INFO, GetBoardInfo},
    {IOCTL_TQ500_HARDWARE_RESET, HardwareReset},
    {IOCTL_TQ500_ACTIVATE_BOARD, ActivateBoard},
    {IOCTL_TQ500_CLOSE_BOARD, CloseBoard},
    {IOCTL_TQ500_INIT_PORT, InitPort},
    {IOCTL_TQ500_CONFIG_PORT, ConfigPort},
    {IOCTL_TQ500_INSTALL_USER_ISR, InstallUserIsr},
    {IOCTL_TQ500_REMOVE_USER_ISR, RemoveUserIsr},
    {IOCTL_TQ500_PORT_STATUS, PortStatus},
    {IOCTL_TQ500_RX_MSG_COUNT, RxMsgCount},
    {IOCTL_TQ500_CLEAR_SOFT_BUFFER, ClearSoftBuffer},
    {IOCTL_TQ500_CLEAR_BUFFER_STATUS, ClearBufferStatus},
    {IOCTL_TQ500_NO_OPERATION, NoOperation},
    {IOCTL_TQ500_INTERRUPT_CARD, InterruptCard},
    {IOCTL_TQ500_DPRAM_WRITE_BLOCK, DpramWriteBlock},
    {IOCTL_TQ500_DPRAM_READ_BLOCK, DpramReadBlock},
    {IOCTL_TQ500_CLEAR_RECEIVE_CMD, ClearReceiveCmd},
    {IOCTL_TQ500_SEND_CMD, SendCmd},
    {IOCTL_TQ500_RECEIVE_CMD, ReceiveCmd},
    {IOCTL_TQ500_ENABLE_CYCLIC_TX, EnableCyclicTx},
    {IOCTL_TQ500_DELETE_CYCLIC_TX, DeleteCyclicTx},
    {IOCTL_TQ500_DISABLE_CYCLIC_TX, DisableCyclicTx},
    {IOCTL_TQ500_READ_CONTROLLER_REG, ReadControllerReg},
    {IOCTL_TQ500_WRITE_CONTROLLER_REG, WriteControllerReg},
    {IOCTL_TQ500_CONTROLLER_CONFIG, ControllerConfig},
    {IOCTL_TQ500_CLEAR_DATA_OVERRUN, ClearDataOverrun},
    {IOCTL_TQ500_GET_USER_INT_COUNT, GetUserIntCount},
    {IOCTL_TQ500_GET_DEBUG_TEXT, GetDebugText},
    {IOCTL_TQ500_SEND_MSG, SendMsg},
    {IOCTL_TQ500_RECEIVE_MSG, ReceiveMsg},
    {IOCTL_TQ500_SET_SYSTEM_MSG, SetSystemMsg},
    {IOCTL_TQ500_IS_TX_TIMEOUT, IsTxTimeout},
    {IOCTL_TQ500_ENABLE_CONTROLLER, EnableController},
    {IOCTL_TQ500_DISABLE_CONTROLLER, DisableController},
    {IOCTL_TQ500_CLEAR_TX_SOFT_BUFFER, ClearTxSoftBuffer},
    {IOCTL_TQ500_CLEAR_RX_SOFT_BUFFER, ClearRxSoftBuffer},
    {IOCTL_TQ500_CYCLIC_TX_REST, CyclicTxRest},
    {IOCTL_TQ500_LOAD_INIT, LoadInit},
    {IOCTL_TQ500_LOAD_GET_FW_INFO, LoadGetFwInfo},
    {IOCTL_TQ500_LOAD_DELETE_FW, LoadDeleteFw},
    {IOCTL_TQ500_LOAD_RUN, LoadRun},
    {IOCTL_TQ500_LOAD_RESET, LoadReset},
    {IOCTL_TQ500_LOAD_DOWNLOAD_MODE, LoadDownloadMode},
    {IOCTL_TQ500_LOAD_BEGIN, LoadBegin},
    {IOCTL_TQ500_LOAD_BLOCK, LoadBlock},
    {IOCTL_TQ500_READ_USER_INT_TYPE, ReadUserIntType},
    {IOCTL_TQ500_RUN_USER_PROGRAM, RunUserProgram},
    {IOCTL_TQ500_END_USER_PROGRAM, EndUserProgram},
    {IOCTL_TQ500_AUTO_RESET_FW, AutoResetFirmware},
}};

// Searches the table in order, and the first entry whose code matches wins. Any code not in the
// table yields nullptr, which DispatchControlRequest turns into STATUS_INVALID_DEVICE_REQUEST with
// no data.
ControlHandler findHandler(uint32_t code) {
  for (const auto& [c, h] : kHandlers)
    if (c == code) return h;
  return nullptr;
}

}  // namespace
}  // namespace tq500drv

// Runs the handler for one control request and returns the status and byte count to complete it
// with. The handler works through a ControlCall that carries the device context, the request and
// spans over both buffers.
ControlResult DispatchControlRequest(PWDM2_DEVICE_EXTENSION ext, WDFREQUEST request, ULONG code,
                                     const UCHAR* input, size_t inputLength, UCHAR* output,
                                     size_t outputLength) {
  tq500drv::ControlHandler handler = tq500drv::findHandler(code);
  if (!handler) return {STATUS_INVALID_DEVICE_REQUEST, 0};
  // A null input pointer gives an empty input span whatever length was passed, so a handler never
  // sees a length without data behind it. The output span is built as given.
  tq500drv::ControlCall call{ext, request, {input, input ? inputLength : 0}, {output, outputLength}};
  handler(call);
  // Reads the status and reply length the handler left in call. The length counts only on success;
  // any failure status returns 0 bytes. So a request refused with TQ500_DPRAM_LIMIT_STATUS hands
  // back no data even if its handler filled part of the output.
  return {call.status, NT_SUCCESS(call.status) ? call.replyLen : 0};
}
