// One row of a receive grid on its way from the display thread to the main dialog.
#pragma once
#include <array>
#include <cstdint>

namespace korvane {

constexpr int kGridColumns = 14;
constexpr int kCellBytes = 32;  // longest cell: the time stamp, "%f" of at most 1.9e15 seconds

struct GridRowUpdate {
  int32_t port = 0;  // 0..7
  int32_t row = 0;   // 1..20000 = grid row to write; -1 = clear the port's grid
  std::array<std::array<char, kCellBytes>, kGridColumns> cells{};  // NUL-terminated texts
};

// Hands a heap row to the user-interface thread. Returns false when the post failed (the queue
// is full or the window is gone); the caller then frees the record.
class GridRowSink {
 public:
  virtual ~GridRowSink() = default;
  virtual bool post(GridRowUpdate* row) = 0;
  // Whether a row of `port` and the clear that may follow it would be taken now. While not, the
  // display thread leaves the port's frames in its ring; the receiver rings displayWake when it
  // has room again.
  virtual bool hasRoom(int /*port*/) { return true; }
};

}  // namespace korvane
