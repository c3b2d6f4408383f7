// Recording stand-in of VARNKBX: logs every call, boards from $FAKE_KBX_MODELS ("C400,C200"),
// results from $FAKE_RESULT_<export>, received frames queued by the test.
#include <cstdlib>
#include <sstream>
#include <vector>

#include "fake_common.h"
#include "varnkbx.h"

namespace {

using fake::args;
using fake::logged;

// Reads $FAKE_KBX_MODELS again on every call and parses each comma-separated item as hex, so
// "C400,C200" yields 0xC400 and 0xC200; empty items are skipped, and an item with no hex digits
// becomes 0.
std::vector<uint32_t> models() {
  std::vector<uint32_t> codes;
  std::stringstream in(fake::env("FAKE_KBX_MODELS"));
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) codes.push_back(static_cast<uint32_t>(std::strtoul(item.c_str(), nullptr, 16)));
  return codes;
}


}  // namespace

extern "C" {

// The board count is the number of parsed model codes, so a test can change boards between calls
// by resetting the variable.
int32_t CAN_TotalBoard() {
  fake::log("CAN_TotalBoard()");
  return static_cast<int32_t>(models().size());
}

uint16_t CAN_GetBoardInf(uint8_t board, uint32_t* boardNo, uint32_t* portCount, uint32_t* r1,
                         uint32_t* modelCode, uint32_t* r2, uint32_t* r3) {
  fake::log("CAN_GetBoardInf(" + std::to_string(board) + ")");
  std::vector<uint32_t> codes = models();
  // An index past the parsed list returns 3 and writes no outputs.
  if (board >= codes.size()) return 3;
  if (boardNo) *boardNo = board;
  // The port count is the second hex digit from the right of the model code: 0xC400 >> 8 is 0xC4,
  // and masking with 0xF gives 4 ports; 0xC200 gives 2.
  if (portCount) *portCount = (codes[board] >> 8) & 0xF;
  if (modelCode) *modelCode = codes[board];
  // Every non-null reserved output is zeroed, so the caller never reads leftover values.
  for (uint32_t* r : {r1, r2, r3})
    if (r) *r = 0;
  return 0;
}

uint16_t CAN_GetCardPortNum(uint8_t board, uint8_t* portCount) {
  fake::log("CAN_GetCardPortNum(" + std::to_string(board) + ")");
  std::vector<uint32_t> codes = models();
  if (board >= codes.size()) return 3;
  // This uses the same nibble as CAN_GetBoardInf, so both calls agree on a board's port count.
  if (portCount) *portCount = static_cast<uint8_t>((codes[board] >> 8) & 0xF);
  return 0;
}

uint16_t CAN_GetDllVersion() { return logged("CAN_GetDllVersion", {}, 0x0100); }
uint16_t CAN_ActiveBoard(uint8_t b) { return logged("CAN_ActiveBoard", {b}); }
uint16_t CAN_BoardIsActive(uint8_t b) { return logged("CAN_BoardIsActive", {b}, 1); }
uint16_t CAN_CloseBoard(uint8_t b) { return logged("CAN_CloseBoard", {b}); }
uint16_t CAN_Reset(uint8_t b, uint8_t p) { return logged("CAN_Reset", {b, p}); }
uint16_t CAN_Init(uint8_t b, uint8_t p) { return logged("CAN_Init", {b, p}); }
uint16_t CAN_Config(uint8_t b, uint8_t p, const PortConfig* c) {
  fake::log("CAN_Config(" + args({b, p}) + "," + fake::configText(c) + ")");
  return fake::result("CAN_Config");
}
uint16_t CAN_Status(uint8_t b, uint8_t p, uint8_t* status) {
  if (status) *status = 0x0C;
  return logged("CAN_Status", {b, p});
}
uint16_t CAN_SendMsg(uint8_t b, uint8_t p, const CanPacket* packet) {
  fake::log("CAN_SendMsg(" + args({b, p}) + "," + fake::packetText(packet) + ")");
  // $FAKE_SEND_FAIL_PORT limits a set result to one port, so the other ports keep sending.
  const std::string failPort = fake::env("FAKE_SEND_FAIL_PORT");
  // The send is logged before this check, so sends on the ports that are spared still appear in
  // the log. When the variable is unset, the set result applies to every port.
  if (!failPort.empty() && std::strtoul(failPort.c_str(), nullptr, 10) != p) return 0;
  return fake::result("CAN_SendMsg");
}
uint16_t CAN_RxMsgCount(uint8_t b, uint8_t p) {
  int n = fake::framesWaiting(b, p);
  // A poll that finds nothing is logged only when fake::logPolls() is on, so idle receive loops
  // leave no lines unless a test asks for them.
  if (n > 0 || fake::logPolls()) fake::log("CAN_RxMsgCount(" + args({b, p}) + ")=" + std::to_string(n));
  return static_cast<uint16_t>(n);
}
uint16_t CAN_ReceiveMsg(uint8_t b, uint8_t p, CanPacket* packet) {
  // 21 is returned unless fake::popFrame replaces it. The caller's packet is overwritten only when
  // a frame was taken and the pointer is non-null.
  uint16_t code = 21;
  CanPacket frame{};
  if (fake::popFrame(b, p, &frame, &code) && packet) *packet = frame;
  fake::log("CAN_ReceiveMsg(" + args({b, p}) + ")=" + std::to_string(code));
  return code;
}
uint16_t CAN_ClearSoftBuffer(uint8_t b, uint8_t p) { return logged("CAN_ClearSoftBuffer", {b, p}); }
uint16_t CAN_ClearDataOverrun(uint8_t b, uint8_t p) { return logged("CAN_ClearDataOverrun", {b, p}); }
uint16_t CAN_OutputByte(uint8_t b, uint8_t p, uint8_t r, uint8_t v) {
  return logged("CAN_OutputByte", {b, p, r, v});
}
uint16_t CAN_InputByte(uint8_t b, uint8_t p, uint8_t r, uint8_t* v) {
  if (v) *v = 0;
  return logged("CAN_InputByte", {b, p, r});
}
uint16_t CAN_EnableRxIrq(uint8_t b, uint8_t p) { return logged("CAN_EnableRxIrq", {b, p}); }
uint16_t CAN_DisableRxIrq(uint8_t b, uint8_t p) { return logged("CAN_DisableRxIrq", {b, p}); }
uint16_t CAN_RxIrqStatus(uint8_t b, uint8_t p, uint8_t* e) {
  if (e) *e = 1;
  return logged("CAN_RxIrqStatus", {b, p});
}
uint16_t CAN_InstallIrq(uint8_t b) { return logged("CAN_InstallIrq", {b}); }
uint16_t CAN_RemoveIrq(uint8_t b) { return logged("CAN_RemoveIrq", {b}); }
uint16_t CAN_IrqStatus(uint8_t b, uint8_t* i) {
  if (i) *i = 1;
  return logged("CAN_IrqStatus", {b});
}
int64_t CAN_GetSystemFreq() {
  fake::log("CAN_GetSystemFreq()");
  // This export never consults fake::result, so the frequency it reports is fixed.
  return 1000000000;
}

}  // extern "C"
