// A recording stand-in for the card library, built as libtq500.so.1 in a directory of its own and
// found through TQ500_LIBRARY_PATH. It exports the monitor's 12 TQ500_ functions (without
// TQ500_Init when FAKE_OMIT_INIT is defined, as an old library) and appends one line per call, and
// "load" and "unload", to the file named by TQ500_FAKE_LOG. The cards come from TQ500_FAKE_CARDS
// ("TQ500:3 HRB500:5"); TQ500_FAKE_REFUSE and TQ500_FAKE_INIT_FAIL list switch numbers whose
// activation (2) or initialisation (23) fails; TQ500_FAKE_SEND_RESULT and TQ500_FAKE_RESET_RESULT
// give the results of TQ500_SendCmd and TQ500_HardwareReset.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tq500.h"

namespace {

void record(const std::string& line) {
  const char* path = std::getenv("TQ500_FAKE_LOG");
  if (!path) return;
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

std::vector<unsigned> cards(const char* edition) {
  std::vector<unsigned> found;
  const char* list = std::getenv("TQ500_FAKE_CARDS");
  std::istringstream in(list ? list : "");
  std::string item;
  while (in >> item) {
    const auto colon = item.find(':');
    if (colon != std::string::npos && item.substr(0, colon) == edition)
      found.push_back(static_cast<unsigned>(std::stoul(item.substr(colon + 1))));
  }
  return found;
}

bool listed(const char* variable, unsigned switchNo) {
  const char* list = std::getenv(variable);
  std::istringstream in(list ? list : "");
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty() && std::stoul(item) == switchNo) return true;
  return false;
}

uint16_t result(const char* variable) {
  const char* value = std::getenv(variable);
  return value ? static_cast<uint16_t>(std::atoi(value)) : 0;
}

uint16_t switchNo(const char* edition, const char* name, uint8_t index, uint8_t* sw) {
  record(std::string(name) + " " + std::to_string(index));
  const std::vector<unsigned> list = cards(edition);
  if (index >= list.size()) return 3;
  *sw = static_cast<uint8_t>(list[index]);
  return 0;
}

__attribute__((constructor)) void loaded() { record("load"); }
__attribute__((destructor)) void unloaded() { record("unload"); }

}  // namespace

extern "C" {

TQ500_API uint16_t TQ500_ActiveBoard(uint8_t boardNo) {
  record("TQ500_ActiveBoard " + std::to_string(boardNo));
  return listed("TQ500_FAKE_REFUSE", boardNo) ? 2 : 0;
}
TQ500_API uint16_t TQ500_CloseBoard(uint8_t boardNo) {
  record("TQ500_CloseBoard " + std::to_string(boardNo));
  return 0;
}
TQ500_API uint16_t TQ500_TotalTQ500Board(void) {
  record("TQ500_TotalTQ500Board");
  return static_cast<uint16_t>(cards("TQ500").size());
}
TQ500_API uint16_t TQ500_TotalWZL500Board(void) {
  record("TQ500_TotalWZL500Board");
  return static_cast<uint16_t>(cards("WZL500").size());
}
TQ500_API uint16_t TQ500_TotalHRB500Board(void) {
  record("TQ500_TotalHRB500Board");
  return static_cast<uint16_t>(cards("HRB500").size());
}
TQ500_API uint16_t TQ500_GetTQ500BoardSwitchNo(uint8_t index, uint8_t* sw) {
  return switchNo("TQ500", "TQ500_GetTQ500BoardSwitchNo", index, sw);
}
TQ500_API uint16_t TQ500_GetWZL500BoardSwitchNo(uint8_t index, uint8_t* sw) {
  return switchNo("WZL500", "TQ500_GetWZL500BoardSwitchNo", index, sw);
}
TQ500_API uint16_t TQ500_GetHRB500BoardSwitchNo(uint8_t index, uint8_t* sw) {
  return switchNo("HRB500", "TQ500_GetHRB500BoardSwitchNo", index, sw);
}
TQ500_API uint16_t TQ500_SendCmd(uint8_t boardNo, uint8_t port, const uint8_t* command, uint16_t length) {
  record("TQ500_SendCmd " + std::to_string(boardNo) + " " + std::to_string(port) + " " + std::to_string(length) +
         " " + std::string(reinterpret_cast<const char*>(command), length));
  return result("TQ500_FAKE_SEND_RESULT");
}
TQ500_API uint16_t TQ500_HardwareReset(uint8_t boardNo, uint8_t port) {
  record("TQ500_HardwareReset " + std::to_string(boardNo) + " " + std::to_string(port));
  return result("TQ500_FAKE_RESET_RESULT");
}
#ifndef FAKE_OMIT_INIT
TQ500_API uint16_t TQ500_Init(uint8_t boardNo, uint8_t port) {
  record("TQ500_Init " + std::to_string(boardNo) + " " + std::to_string(port));
  return listed("TQ500_FAKE_INIT_FAIL", boardNo) ? 23 : 0;
}
#endif
TQ500_API uint16_t TQ500_InttForDebugMonitor(uint32_t value) {
  record("TQ500_InttForDebugMonitor " + std::to_string(value));
  return 0;
}

}  // extern "C"
