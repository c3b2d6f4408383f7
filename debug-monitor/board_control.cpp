/*
 * Loads TQ500.Dll at run time and looks up each needed function by name; the bind succeeds only if
 * every lookup does. BoardControl drives this binding through a dialog session: openDialog binds
 * and lists the cards of the three editions, activate runs ActiveBoard and then Init on the chosen
 * card, and a held board stays in active_ and switchNo_ until closeSequence releases it and
 * unloads. dialogClosed unloads when no board was taken. Sending commands and resetting work only
 * while a board is held.
 */
#include "debug-monitor/board_control.h"

#include <array>
#include <cstdio>

namespace monitor {

namespace {

// Looks up one exported name and casts it to the function type; false when the name is missing.
template <typename F>
bool bindOne(platform::ModuleHandle module, const char* name, F* fn) {
  *fn = reinterpret_cast<F>(platform::getProcAddress(module, name));
  return *fn != nullptr;
}

// Formats one number into a 128-byte buffer; longer text is cut off.
std::string format(const char* pattern, unsigned value) {
  char text[128];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

}  // namespace

// Unloads first, so binding twice does not keep the first module loaded.
bool MonitorBindings::bind() {
  unload();
  module = platform::loadLibrary("TQ500.Dll");
  if (!module) return false;
  // && stops at the first missing name, leaving the later pointers unset.
  const bool all = bindOne(module, "TQ500_ActiveBoard", &ActiveBoard) &&
                   bindOne(module, "TQ500_CloseBoard", &CloseBoard) &&
                   bindOne(module, "TQ500_TotalTQ500Board", &TotalTQ500Board) &&
                   bindOne(module, "TQ500_TotalWZL500Board", &TotalWZL500Board) &&
                   bindOne(module, "TQ500_TotalHRB500Board", &TotalHRB500Board) &&
                   bindOne(module, "TQ500_GetTQ500BoardSwitchNo", &GetTQ500BoardSwitchNo) &&
                   bindOne(module, "TQ500_GetWZL500BoardSwitchNo", &GetWZL500BoardSwitchNo) &&
                   bindOne(module, "TQ500_GetHRB500BoardSwitchNo", &GetHRB500BoardSwitchNo) &&
                   bindOne(module, "TQ500_SendCmd", &SendCmd) &&
                   bindOne(module, "TQ500_HardwareReset", &HardwareReset) &&
                   bindOne(module, "TQ500_Init", &Init) &&
                   bindOne(module, "TQ500_InttForDebugMonitor", &InttForDebugMonitor);
  // Any missing function unloads everything, so the bindings are all or nothing.
  if (!all) unload();
  return all;
}

// Assigning a default MonitorBindings resets the module and every function member at once.
void MonitorBindings::unload() {
  if (module) platform::freeLibrary(module);
  *this = MonitorBindings{};
}

// Values outside the three editions give an empty string.
const char* modelText(Edition edition) {
  switch (edition) {
    case Edition::TQ500: return "VARN-TQ500";
    case Edition::WZL500: return "VARN-WZL500";
    case Edition::HRB500: return "VARN-HRB500";
  }
  return "";
}

namespace text {
std::string activationFailed(unsigned switchNo) { return format("Active board No. %d faile!", switchNo); }
std::string sendFailed(unsigned result) { return format("Send Commands Error, Error Code=%d", result); }
std::string resetFailed(unsigned result) { return format("Hardware Reset Error, Error Code=%d", result); }
// For example, board 3 of the TQ500 edition gives "Active : Board No. 3 (VARN-TQ500)".
std::string boardActive(unsigned switchNo, const std::string& model) {
  return format("Active : Board No. %d (", switchNo) + model + ")";
}
}  // namespace text

// Only unloads the library; a held board is given back only by closeSequence.
BoardControl::~BoardControl() { lib_.unload(); }

uint16_t BoardControl::total(Edition e) const {
  switch (e) {
    case Edition::TQ500: return lib_.TotalTQ500Board();
    case Edition::WZL500: return lib_.TotalWZL500Board();
    case Edition::HRB500: return lib_.TotalHRB500Board();
  }
  return 0;
}

// Unknown editions return 1, so a nonzero result means failure, as the library's own results do.
uint16_t BoardControl::switchNumber(Edition e, uint8_t index, uint8_t* switchNo) const {
  switch (e) {
    case Edition::TQ500: return lib_.GetTQ500BoardSwitchNo(index, switchNo);
    case Edition::WZL500: return lib_.GetWZL500BoardSwitchNo(index, switchNo);
    case Edition::HRB500: return lib_.GetHRB500BoardSwitchNo(index, switchNo);
  }
  return 1;
}

BoardControl::OpenResult BoardControl::openDialog(std::vector<BoardEntry>* entries) {
  // Cleared first, so a failed open leaves no entries from an earlier session.
  entries->clear();
  // Active Board is disabled while a board is held; a rebinding then would lose the board.
  if (active_ || !lib_.bind()) return OpenResult::BindFailed;
  unsigned sum = 0;
  // counts_ keeps each edition's total, indexed by the enum value.
  for (Edition e : kEditions) {
    const uint16_t n = total(e);
    counts_[static_cast<int>(e)] = n;
    sum += n;
    for (unsigned i = 0; i < n; ++i) {
      uint8_t sw = 0;
      // A card whose switch number cannot be read is left out, so the list can be shorter than the
      // sum of the totals.
      if (switchNumber(e, static_cast<uint8_t>(i), &sw) != 0) continue;
      char label[64];
      // For example, switch 5 of the WZL500 edition reads "Board No. 5 : VARN-WZL500".
      std::snprintf(label, sizeof label, "Board No. %d : %s", sw, monitor::modelText(e));
      entries->push_back(BoardEntry{e, static_cast<uint8_t>(i), sw, label});
    }
  }
  // The decision rests on the reported totals, not on the listed entries.
  if (sum == 0) {
    lib_.unload();
    return OpenResult::NoCards;
  }
  return OpenResult::Listed;
}

std::optional<unsigned> BoardControl::activate(const BoardEntry& entry) {
  // Without a bound library, the entry's own switch number is reported as the one that failed.
  if (!lib_.loaded()) return entry.switchNo;
  uint8_t sw = entry.switchNo;
  // Set even when activation fails; statusText reads it only while active_ is set.
  modelText_ = monitor::modelText(entry.edition);
  // The switch number is read again by index, and that fresh value is the one activated, stored
  // and reported.
  uint16_t result = switchNumber(entry.edition, entry.index, &sw);
  if (result == 0) {
    result = lib_.ActiveBoard(sw);
    if (result == 0) {
      result = lib_.Init(sw, 1);
      // Mend: give the board back before reporting, so the library can be unloaded later.
      if (result != 0) lib_.CloseBoard(sw);
    }
  }
  // Reports the switch number that failed, from whichever step failed.
  if (result != 0) return sw;
  active_ = true;
  switchNo_ = sw;
  return std::nullopt;
}

void BoardControl::dialogClosed() {
  if (!active_) lib_.unload();
}

// The order is: tell the library through InttForDebugMonitor, run the caller's hook, close the
// board, then unload. active_ is cleared even when no board was held.
void BoardControl::closeSequence(const std::function<void()>& tell) {
  if (active_) {
    lib_.InttForDebugMonitor(switchNo_);
    if (tell) tell();
    lib_.CloseBoard(switchNo_);
    lib_.unload();
  }
  active_ = false;
}

// Returns nothing when there is nothing to send (no board, empty text, or a NUL first byte);
// otherwise returns the library's result.
std::optional<uint16_t> BoardControl::sendCommand(std::string_view bytes) {
  if (!active_ || bytes.empty()) return std::nullopt;
  // One zero byte beyond the longest command, so the copied text always ends in NUL.
  std::array<uint8_t, kMaxCommandBytes + 1> buffer{};
  const std::size_t length = std::min(bytes.size(), kMaxCommandBytes);
  std::copy_n(bytes.begin(), length, buffer.begin());
  // Up to the first NUL, as the text was read from the edit into the zeroed buffer.
  std::size_t sent = 0;
  while (sent < length && buffer[sent] != 0) ++sent;
  // For example, "AB\0CD" sends 2 bytes, and text that starts with NUL sends nothing.
  if (sent == 0) return std::nullopt;
  // Always port 1, with the length of the text up to the first NUL.
  return lib_.SendCmd(switchNo_, 1, buffer.data(), static_cast<uint16_t>(sent));
}

uint16_t BoardControl::hardwareReset() {
  // 2 stands for "no board held"; the library is not called.
  if (!active_) return 2;
  return lib_.HardwareReset(switchNo_, 1);
}

std::string BoardControl::statusText() const {
  // The text names the held board's switch number and model, or falls back to the no-board text.
  return active_ ? text::boardActive(switchNo_, modelText_) : text::kNoBoard;
}

}  // namespace monitor
