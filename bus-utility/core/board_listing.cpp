/*
 * Rebuilds the board table from the two board libraries, one after the other. Each library is
 * loaded through a ListingModule that frees it when ListBoards returns. Its entry points are bound
 * into bindings(), and its boards are counted into state(). Plain boards fill the table from index
 * 0 and cards follow them. The combo texts are built only after the total passes the board limit,
 * and completed is set only when every step succeeds.
 */
#include "bus-utility/core/board_listing.h"

#include <cstdio>

#include "bus-utility/core/library_bindings.h"
#include "bus-utility/core/model_table.h"
#include "bus-utility/core/program_state.h"
#include "platform/debug_output.h"
#include "platform/module.h"

namespace korvane {

namespace {

// The listing's own load of a library, freed when the listing ends.
class ListingModule {
 public:
  // A failed load leaves the handle null, which get() reports to the caller.
  explicit ListingModule(const char* name) : handle_(platform::loadLibrary(name)) {}
  ~ListingModule() {
    if (handle_) platform::freeLibrary(handle_);
  }
  // Copying is deleted, so each handle is freed exactly once.
  ListingModule(const ListingModule&) = delete;
  ListingModule& operator=(const ListingModule&) = delete;
  platform::ModuleHandle get() const { return handle_; }

 private:
  platform::ModuleHandle handle_;
};

// Looks the symbol up and casts it to the slot's function-pointer type; on a miss the slot keeps
// its old value.
template <typename Fn>
bool bind(platform::ModuleHandle module, const char* name, Fn& slot) {
  void* address = platform::getProcAddress(module, name);
  if (!address) return false;
  slot = reinterpret_cast<Fn>(address);
  return true;
}

void setModel(BoardEntry& entry, const ModelInfo* model) {
  if (!model) return;  // an unknown code keeps what the entry had
  entry.modelName = model->name;
  entry.portCount = model->portCount;
}

}  // namespace

BoardListing ListBoards() {
  BoardListing result;
  ProgramState& s = state();
  LibraryBindings& lib = bindings();
  // The plain and card counts are reset first, so an early return does not leave the counts from
  // the previous listing.
  s.kbxBoardCount = 0;
  s.tq500Count = 0;

  ListingModule kbx("VARNKBX.Dll");
  if (!kbx.get()) {
    platform::outputDebugString("Loading VARNKBX.dll Fail");
    lib.kbxFound = 0;
  } else {
    lib.kbxFound = 1;
    // The first missing symbol stops the whole listing with completed false, and the card library
    // is not tried.
    if (!bind(kbx.get(), "CAN_TotalBoard", lib.CAN_TotalBoard) ||
        !bind(kbx.get(), "CAN_GetBoardInf", lib.CAN_GetBoardInf) ||
        !bind(kbx.get(), "CAN_GetCardPortNum", lib.CAN_GetCardPortNum)) {
      result.errorText = "VARNKBX.dll is old version or damaged!";
      return result;
    }
    const int32_t n = lib.CAN_TotalBoard();
    // A negative total gives a count of 0. The loop stops at kMaxBoards while the count keeps the
    // full total, so the total check below can still reject it.
    s.kbxBoardCount = n > 0 ? static_cast<uint8_t>(n) : 0;
    for (int32_t i = 0; i < n && i < kMaxBoards; ++i) {
      BoardEntry& entry = s.boardTable[i];
      entry.boardNo = static_cast<uint8_t>(i);
      uint32_t out[6] = {};
      // Of the six outputs, only the fourth (the model code) is used here.
      lib.CAN_GetBoardInf(static_cast<uint8_t>(i), &out[0], &out[1], &out[2], &out[3], &out[4],
                          &out[5]);
      setModel(entry, findModel(ModelFamily::Plain, out[3]));
    }
  }

  ListingModule tq500("TQ500.Dll");
  if (!tq500.get()) {
    platform::outputDebugString("Loading TQ500.dll Fail");
    lib.tq500Found = 0;
  } else {
    lib.tq500Found = 1;
    platform::ModuleHandle m = tq500.get();
    if (!bind(m, "TQ500_TotalTQ500Board", lib.TotalTQ500Board) ||
        !bind(m, "TQ500_GetBoardInf", lib.TQ500_GetBoardInf) ||
        !bind(m, "TQ500_TotalWZL500Board", lib.TotalWZL500Board) ||
        !bind(m, "TQ500_TotalHRB500Board", lib.TotalHRB500Board) ||
        !bind(m, "TQ500_GetTQ500BoardSwitchNo", lib.GetTQ500BoardSwitchNo)) {
      result.errorText = "TQ500.dll is old version or damaged!";
      return result;
    }
    // The WZL500 and HRB500 counts only enter the limit check below; they get no table entries.
    s.tq500Count = static_cast<uint8_t>(lib.TotalTQ500Board());
    s.wzl500Count = static_cast<uint8_t>(lib.TotalWZL500Board());
    s.hrb500Count = static_cast<uint8_t>(lib.TotalHRB500Board());
    for (int i = 0; i < s.tq500Count && s.kbxBoardCount + i < kMaxBoards; ++i) {
      // Cards go after the plain boards. With 3 plain boards, card 0 lands at index 3 and card 1
      // at index 4.
      BoardEntry& entry = s.boardTable[s.kbxBoardCount + i];
      uint8_t switchNo = 0;
      // The card's switch number becomes its board number, and its information is then read by
      // that number, not by its position in the list.
      lib.GetTQ500BoardSwitchNo(static_cast<uint8_t>(i), &switchNo);
      entry.boardNo = switchNo;
      uint32_t out[6] = {};
      lib.TQ500_GetBoardInf(switchNo, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]);
      setModel(entry, findModel(ModelFamily::Card, out[3]));
    }
  }

  // This point is reached only when neither found library failed to bind.
  if (!lib.kbxFound && !lib.tq500Found) {
    result.errorText = "Can't find VARNKBX.dll or TQ500.dll!";
    return result;
  }
  // Example: 10 plain boards, 4 cards, 2 WZL500 and 1 HRB500 give a total of 17, which exceeds the
  // limit.
  const int total = s.kbxBoardCount + s.tq500Count + s.wzl500Count + s.hrb500Count;
  if (total > kMaxBoards) {
    result.errorText = "More than 16 CAN cards is not allowed!";
    return result;
  }
  // Combo position k is table entry k, so a selection index can be used directly as a table index.
  for (int k = 0; k < s.kbxBoardCount + s.tq500Count; ++k) {
    const BoardEntry& entry = s.boardTable[k];
    char text[96];
    // snprintf cuts an overlong model name to fit the 96-byte buffer.
    std::snprintf(text, sizeof text, "Board No. %d : %s", entry.boardNo, entry.modelName.c_str());
    result.comboTexts.push_back(text);
  }
  result.completed = true;
  return result;
}

}  // namespace korvane
