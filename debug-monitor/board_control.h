// The debug monitor's hold on one card, without any widget: the 12 functions of the
// card library bound by name, the listing of the three editions, activation, commands, reset and
// the close sequence. The windows show the messages; the texts are made here.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/module.h"
#include "tq500.h"

namespace monitor {

// The card library loaded by the name "TQ500.Dll" and its 12 functions, bound in this order.
struct MonitorBindings {
  platform::ModuleHandle module = nullptr;
  decltype(&::TQ500_ActiveBoard) ActiveBoard = nullptr;
  decltype(&::TQ500_CloseBoard) CloseBoard = nullptr;
  decltype(&::TQ500_TotalTQ500Board) TotalTQ500Board = nullptr;
  decltype(&::TQ500_TotalWZL500Board) TotalWZL500Board = nullptr;
  decltype(&::TQ500_TotalHRB500Board) TotalHRB500Board = nullptr;
  decltype(&::TQ500_GetTQ500BoardSwitchNo) GetTQ500BoardSwitchNo = nullptr;
  decltype(&::TQ500_GetWZL500BoardSwitchNo) GetWZL500BoardSwitchNo = nullptr;
  decltype(&::TQ500_GetHRB500BoardSwitchNo) GetHRB500BoardSwitchNo = nullptr;
  decltype(&::TQ500_SendCmd) SendCmd = nullptr;
  decltype(&::TQ500_HardwareReset) HardwareReset = nullptr;
  decltype(&::TQ500_Init) Init = nullptr;
  decltype(&::TQ500_InttForDebugMonitor) InttForDebugMonitor = nullptr;

  // Loads the library and binds all 12; on any failure nothing stays loaded and false is given.
  bool bind();
  // Frees the library (when loaded) and clears every pointer.
  void unload();
  bool loaded() const { return module != nullptr; }
};

enum class Edition { TQ500 = 0, WZL500 = 1, HRB500 = 2 };
inline constexpr std::array<Edition, 3> kEditions = {Edition::TQ500, Edition::WZL500, Edition::HRB500};
// "VARN-TQ500", "VARN-WZL500", "VARN-HRB500".
const char* modelText(Edition edition);

// One entry of the board dialog's list: an edition and the index within it.
struct BoardEntry {
  Edition edition;
  uint8_t index;
  uint8_t switchNo;
  std::string label;  // "Board No. %d : VARN-TQ500"
};

// The texts of the monitor's messages (all with an OK button and no icon).
namespace text {
inline constexpr const char* kOldLibrary = "Can't find tq500.dll or tq500.dll is old version";
inline constexpr const char* kNoCards = "Can't find any tq500 series cards";
inline constexpr const char* kBoardClosed = "Board is closed!";
inline constexpr const char* kNoBoard = "NO board is active";
inline constexpr const char* kError = "Error";
inline constexpr const char* kWarn = "Warn";
inline constexpr const char* kInfo = "Info";
std::string activationFailed(unsigned switchNo);   // "Active board No. %d faile!"
std::string sendFailed(unsigned result);           // "Send Commands Error, Error Code=%d"
std::string resetFailed(unsigned result);          // "Hardware Reset Error, Error Code=%d"
std::string boardActive(unsigned switchNo, const std::string& model);  // "Active : Board No. %d (%s)"
}  // namespace text

// The longest command text the send dialog sends (its buffer of 600 zeroed bytes).
inline constexpr std::size_t kMaxCommandBytes = 599;
// The send dialog's edit takes at most this many characters.
inline constexpr std::size_t kMaxCommandChars = 512;

class BoardControl {
 public:
  BoardControl() = default;
  ~BoardControl();  // frees the library if still loaded (without closing: call closeSequence first)
  BoardControl(const BoardControl&) = delete;
  BoardControl& operator=(const BoardControl&) = delete;

  enum class OpenResult { Listed, BindFailed, NoCards };
  // The board dialog's opening: binds the library afresh and lists the cards, TQ500 first, then
  // WZL500, then HRB500. On BindFailed and NoCards the library is unloaded again.
  OpenResult openDialog(std::vector<BoardEntry>* entries);

  // The dialog's "Active Board" for an entry: looks its switch number up again, activates the board
  // and initialises port 1. When the initialisation fails after the activation succeeded, the board
  // is closed again before the failure is reported, so the library never holds a board that the
  // monitor does not count as held. Gives the switch number for the failure message, or nothing
  // on success (the board is then held).
  std::optional<unsigned> activate(const BoardEntry& entry);

  // The dialog closed without an activation: the library is unloaded unless a board is held.
  void dialogClosed();

  // Close Board steps 1 to 4 while a board is held: InttForDebugMonitor, `tell` (the message,
  // shown while the board is still open), CloseBoard, unload. Then nothing is held.
  void closeSequence(const std::function<void()>& tell);

  // Send Command with the edit's bytes: nothing sent (and nothing to report) for an empty text;
  // otherwise the library's result. At most kMaxCommandBytes bytes are sent.
  std::optional<uint16_t> sendCommand(std::string_view bytes);
  // Hardware Reset of port 1 of the held board; the library's result.
  uint16_t hardwareReset();

  bool held() const { return active_; }
  uint8_t switchNo() const { return switchNo_; }
  const std::string& modelText() const { return modelText_; }
  const std::array<uint16_t, 3>& counts() const { return counts_; }
  bool libraryLoaded() const { return lib_.loaded(); }
  // The board pane's text: "NO board is active" or "Active : Board No. %d (%s)".
  std::string statusText() const;

 private:
  uint16_t total(Edition e) const;
  uint16_t switchNumber(Edition e, uint8_t index, uint8_t* switchNo) const;

  MonitorBindings lib_;
  std::array<uint16_t, 3> counts_{};
  bool active_ = false;
  uint8_t switchNo_ = 0;
  std::string modelText_;
};

}  // namespace monitor
