// The texts of a receive grid: rows x columns of short cells in fixed-size storage, allocated in
// blocks of rows as they are written, with the generic sort of a block of rows.
#pragma once
#include <array>
#include <memory>
#include <vector>

#include "bus-utility/core/grid_row.h"

namespace korvane {

class GridCellStore {
 public:
  using Cell = std::array<char, kCellBytes>;  // NUL-terminated; longer texts are cut

  GridCellStore(int rows, int cols);

  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // Rows removed by a shrink are gone; rows added later are empty.
  void setRows(int rows);
  // Keeps the texts of the columns that remain.
  void setCols(int cols);

  // "" for a cell outside the grid or never written.
  const char* text(int row, int col) const;
  // Ignored outside the grid.
  void setText(int row, int col, const char* text, size_t length);
  void setText(int row, int col, const char* text);
  // Empties every cell; the size stays.
  void clear();

  // Sorts rows first..last (inclusive, either order) by the columns keyFirst..keyLast, left to
  // right: numbers by value before texts, texts without regard to case; equal rows keep their
  // order. Descending is the exact reverse of ascending for unequal rows.
  void sortRows(int first, int last, int keyFirst, int keyLast, bool descending);

 private:
  static constexpr int kBlockRows = 512;
  Cell* cell(int row, int col, bool allocate);
  void clearRows(int from, int to);  // rows [from, to) of existing blocks

  int rows_;
  int cols_;
  std::vector<std::unique_ptr<Cell[]>> blocks_;
};

// The generic comparison of two cell texts: <0, 0 or >0.
int compareGeneric(const char* a, const char* b);

}  // namespace korvane
