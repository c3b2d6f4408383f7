// Recording stand-in of the card library: logs every call; cards from $FAKE_TQ500_CARDS,
// $FAKE_WZL500_CARDS and $FAKE_HRB500_CARDS ("switch:subDeviceId,...", hex, e.g. "3:C101");
// results from $FAKE_RESULT_<export>; received frames queued by the test.
// Loader: the description a card holds comes from $FAKE_FIRMWARE_INFO
// ("name,year,month,day,hour,minute,second,size", year as stored; unset: all zero);
// $FAKE_FAIL_DATA_BLOCK=n makes data block n alone answer 31.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "fake_common.h"
#include "firmware_info.h"
#include "tq500.h"

namespace {

using fake::args;
using fake::logged;

// One card parsed from an environment list: its switch number and the sub-device id GetBoardInf
// reports for it.
struct Card {
  uint8_t switchNo;
  uint32_t subDeviceId;
};

// Parses comma-separated switch:subDeviceId items, the switch as decimal and the id as hex, so
// "3:C101" gives switch 3 and id 0xC101; items without a colon are skipped and an unset variable
// gives an empty list. The variable is read again on every call.
std::vector<Card> cards(const char* variable) {
  std::vector<Card> list;
  std::stringstream in(fake::env(variable));
  std::string item;
  while (std::getline(in, item, ',')) {
    size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    list.push_back({static_cast<uint8_t>(std::strtoul(item.substr(0, colon).c_str(), nullptr, 10)),
                    static_cast<uint32_t>(std::strtoul(item.substr(colon + 1).c_str(), nullptr, 16))});
  }
  return list;
}

// Concatenates the three lists in a fixed order; the per-type switch-number queries index one list
// each, not this combined one.
std::vector<Card> allCards() {
  std::vector<Card> all;
  for (const char* v : {"FAKE_TQ500_CARDS", "FAKE_WZL500_CARDS", "FAKE_HRB500_CARDS"})
    for (const Card& c : cards(v)) all.push_back(c);
  return all;
}


// Logs name(index) first, then answers 3 for an index past the end of that one list without
// consulting the result variable; otherwise writes the switch number when the pointer is non-null
// and returns the configured result.
uint16_t switchNoOf(const char* variable, const char* name, uint8_t index, uint8_t* switchNo) {
  fake::log(std::string(name) + "(" + std::to_string(index) + ")");
  std::vector<Card> list = cards(variable);
  if (index >= list.size()) return 3;
  if (switchNo) *switchNo = list[index].switchNo;
  return fake::result(name);
}

}  // namespace

extern "C" {

uint16_t TQ500_TotalBoard() { return static_cast<uint16_t>(allCards().size()); }
uint16_t TQ500_TotalTQ500Board() {
  fake::log("TQ500_TotalTQ500Board()");
  return static_cast<uint16_t>(cards("FAKE_TQ500_CARDS").size());
}
uint16_t TQ500_TotalWZL500Board() {
  fake::log("TQ500_TotalWZL500Board()");
  return static_cast<uint16_t>(cards("FAKE_WZL500_CARDS").size());
}
uint16_t TQ500_TotalHRB500Board() {
  fake::log("TQ500_TotalHRB500Board()");
  return static_cast<uint16_t>(cards("FAKE_HRB500_CARDS").size());
}
uint16_t TQ500_GetTQ500BoardSwitchNo(uint8_t i, uint8_t* s) {
  return switchNoOf("FAKE_TQ500_CARDS", "TQ500_GetTQ500BoardSwitchNo", i, s);
}
uint16_t TQ500_GetWZL500BoardSwitchNo(uint8_t i, uint8_t* s) {
  return switchNoOf("FAKE_WZL500_CARDS", "TQ500_GetWZL500BoardSwitchNo", i, s);
}
uint16_t TQ500_GetHRB500BoardSwitchNo(uint8_t i, uint8_t* s) {
  return switchNoOf("FAKE_HRB500_CARDS", "TQ500_GetHRB500BoardSwitchNo", i, s);
}
// Looks the board up by switch number across all three lists, the first match winning; the id
// outputs are fixed apart from subDeviceId, and an unknown switch number answers 3 regardless of
// FAKE_RESULT_TQ500_GetBoardInf.
uint16_t TQ500_GetBoardInf(uint8_t board, uint32_t* vendorId, uint32_t* deviceId,
                           uint32_t* subVendorId, uint32_t* subDeviceId, uint32_t* subAuxId,
                           uint32_t* irqNo) {
  fake::log("TQ500_GetBoardInf(" + std::to_string(board) + ")");
  for (const Card& c : allCards()) {
    if (c.switchNo != board) continue;
    if (vendorId) *vendorId = 0x10B5;
    if (deviceId) *deviceId = 0x9050;
    if (subVendorId) *subVendorId = 0x10B5;
    if (subDeviceId) *subDeviceId = c.subDeviceId;
    if (subAuxId) *subAuxId = 0;
    if (irqNo) *irqNo = 11;
    return fake::result("TQ500_GetBoardInf");
  }
  return 3;
}
uint16_t TQ500_GetDllVersion() { return logged("TQ500_GetDllVersion", {}, TQ500_DLL_VERSION); }
uint16_t TQ500_ActiveBoard(uint8_t b) { return logged("TQ500_ActiveBoard", {b}); }
uint16_t TQ500_BoardIsActive(uint8_t b) { return logged("TQ500_BoardIsActive", {b}, 1); }
uint16_t TQ500_CloseBoard(uint8_t b) { return logged("TQ500_CloseBoard", {b}); }
uint16_t TQ500_Reset(uint8_t b, uint8_t p) { return logged("TQ500_Reset", {b, p}); }
uint16_t TQ500_Init(uint8_t b, uint8_t p) { return logged("TQ500_Init", {b, p}); }
uint16_t TQ500_Config(uint8_t b, uint8_t p, const PortConfig* c) {
  fake::log("TQ500_Config(" + args({b, p}) + "," + fake::configText(c) + ")");
  return fake::result("TQ500_Config");
}
uint16_t TQ500_Status(uint8_t b, uint8_t p, uint8_t* s) {
  // The status byte is written before the call is logged and is the same for every board and port.
  if (s) *s = 0x0C;
  return logged("TQ500_Status", {b, p});
}
uint16_t TQ500_SendMsg(uint8_t b, uint8_t p, const CanPacket* packet) {
  fake::log("TQ500_SendMsg(" + args({b, p}) + "," + fake::packetText(packet) + ")");
  return fake::result("TQ500_SendMsg");
}
uint16_t TQ500_RxMsgCount(uint8_t b, uint8_t p) {
  // Logs only when frames wait or FAKE_LOG_POLLS is set, so a receive loop polling idle ports adds
  // nothing to the log by default.
  int n = fake::framesWaiting(b, p);
  if (n > 0 || fake::logPolls()) fake::log("TQ500_RxMsgCount(" + args({b, p}) + ")=" + std::to_string(n));
  return static_cast<uint16_t>(n);
}
uint16_t TQ500_ReceiveMsg(uint8_t b, uint8_t p, CanPacket* packet) {
  // 21 is the answer when no frame is queued; a queued frame brings its own result code. With a
  // null packet the frame is still removed from the queue.
  uint16_t code = 21;
  CanPacket frame{};
  if (fake::popFrame(b, p, &frame, &code) && packet) *packet = frame;
  fake::log("TQ500_ReceiveMsg(" + args({b, p}) + ")=" + std::to_string(code));
  return code;
}
uint16_t TQ500_ClearSoftBuffer(uint8_t b, uint8_t p) { return logged("TQ500_ClearSoftBuffer", {b, p}); }
uint16_t TQ500_ClearDataOverrun(uint8_t b, uint8_t p) {
  return logged("TQ500_ClearDataOverrun", {b, p});
}
uint16_t TQ500_OutputByte(uint8_t b, uint8_t p, uint8_t r, uint8_t v) {
  return logged("TQ500_OutputByte", {b, p, r, v});
}
uint16_t TQ500_InputByte(uint8_t b, uint8_t p, uint8_t r, uint8_t* v) {
  if (v) *v = 0;
  return logged("TQ500_InputByte", {b, p, r});
}
uint16_t TQ500_Check186Mode(uint8_t b, uint8_t* m) {
  if (m) *m = 1;
  return logged("TQ500_Check186Mode", {b});
}
uint16_t TQ500_AdjustDateTime(uint8_t b) { return logged("TQ500_AdjustDateTime", {b}); }
uint16_t TQ500_Load_Init(uint8_t b) { return logged("TQ500_Load_Init", {b}); }
static FirmwareInfo heldInfo() {
  FirmwareInfo info{};
  std::string text = fake::env("FAKE_FIRMWARE_INFO");
  char name[13] = {};
  unsigned v[7] = {};
  // %12[^,] reads up to 12 name characters before the first comma into the 13-byte buffer; unless
  // all eight fields parse, the info stays zeroed.
  if (std::sscanf(text.c_str(), "%12[^,],%u,%u,%u,%u,%u,%u,%u", name, &v[0], &v[1], &v[2], &v[3],
                  &v[4], &v[5], &v[6]) == 8) {
    // The year comes as the record holds it, minus 1980.
    const int year = static_cast<int>(static_cast<uint8_t>(v[0])) + 1980;
    // Year 44 in the variable becomes 2024; 300 is cut to 44 by the uint8_t cast and also becomes
    // 2024.
    info = tq500::makeFirmwareInfo(name, {year, int(v[1]), int(v[2]), int(v[3]), int(v[4]), int(v[5])}, 0, v[6]);
  }
  return info;
}
uint16_t TQ500_Load_GetFirmwareInfo(uint8_t b, FirmwareInfo* info) {
  if (info) *info = heldInfo();
  return logged("TQ500_Load_GetFirmwareInfo", {b});
}
uint16_t TQ500_Load_DeleteFirmware(uint8_t b) { return logged("TQ500_Load_DeleteFirmware", {b}); }
uint16_t TQ500_Load_RunProgram(uint8_t b) { return logged("TQ500_Load_RunProgram", {b}); }
uint16_t TQ500_Load_Reset(uint8_t b) { return logged("TQ500_Load_Reset", {b}); }
uint16_t TQ500_Load_IntoDownloadMode(uint8_t b) {
  return logged("TQ500_Load_IntoDownloadMode", {b});
}
uint16_t TQ500_Load_CalculatedCRC(const uint8_t* data, uint32_t length) {
  // CRC-16/XMODEM, as the real library computes it.
  uint16_t crc = 0;
  // A null data pointer or zero length returns 0 without reading; each byte enters the top of the
  // register and bits shift out most significant first, with no final XOR.
  for (uint32_t i = 0; data && i < length; ++i) {
    crc ^= static_cast<uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  fake::log("TQ500_Load_CalculatedCRC(" + std::to_string(length) + ")");
  return crc;
}
uint16_t TQ500_Load_DownloadInfo(uint8_t b, FirmwareInfo info) {
  char text[160];
  // %.13s prints at most 13 characters of fileName, so a name filling the field without a
  // terminator is still cut off there.
  std::snprintf(text, sizeof text,
                "TQ500_Load_DownloadInfo(%u,{name=%.13s,date=%u-%u-%u %u:%u:%u,crc=%04X,size=%u})",
                b, info.fileName, info.year, info.month, info.day, info.hour, info.minute,
                info.second, info.crc, info.size);
  fake::log(text);
  return fake::result("TQ500_Load_DownloadInfo");
}
uint16_t TQ500_Load_DownloadData(uint8_t b, uint16_t blockNo, const uint8_t*, uint16_t length) {
  // The call is logged and its configured result read before the failing-block check, so a
  // matching block answers 31 even when FAKE_RESULT_TQ500_Load_DownloadData is set; the data bytes
  // are never read.
  uint16_t r = logged("TQ500_Load_DownloadData", {b, blockNo, length});
  std::string failing = fake::env("FAKE_FAIL_DATA_BLOCK");
  if (!failing.empty() && std::strtoul(failing.c_str(), nullptr, 10) == blockNo) return 31;
  return r;
}
uint16_t TQ500_AddCyclicTxMsg(uint8_t b, uint8_t p, uint8_t mode, uint32_t id, uint8_t rtr,
                              uint8_t dlc, const uint8_t* data, uint32_t period,
                              uint32_t repeatCount, uint8_t* msgNo) {
  // One counter for all boards and ports, kept for the life of the loaded library and not reset by
  // fake_log_clear; it advances only when msgNo is non-null and wraps to 0 after 255.
  static uint8_t next = 0;
  if (msgNo) *msgNo = next++;
  CanPacket shown{};
  shown.mode = mode;
  shown.id = id;
  shown.rtr = rtr;
  shown.dlc = dlc;
  // All eight bytes are copied whatever dlc says, so the logged packet shows the caller's full
  // buffer.
  for (int i = 0; data && i < 8; ++i) shown.data[i] = data[i];
  // -1 in the log marks a call made without msgNo.
  fake::log("TQ500_AddCyclicTxMsg(" + args({b, p}) + "," + fake::packetText(&shown) + "," +
            args({period, repeatCount}) + ")=" + std::to_string(msgNo ? *msgNo : -1));
  return fake::result("TQ500_AddCyclicTxMsg");
}
uint16_t TQ500_DeleteCyclicTxMsg(uint8_t b, uint8_t p, uint8_t n) {
  return logged("TQ500_DeleteCyclicTxMsg", {b, p, n});
}
uint16_t TQ500_EnableCyclicTxMsg(uint8_t b, uint8_t p, uint8_t n) {
  return logged("TQ500_EnableCyclicTxMsg", {b, p, n});
}
uint16_t TQ500_DisableCyclicTxMsg(uint8_t b, uint8_t p, uint8_t n) {
  return logged("TQ500_DisableCyclicTxMsg", {b, p, n});
}

}  // extern "C"
