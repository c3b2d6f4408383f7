/*
 * Keeps grid texts in fixed 32-byte cells grouped into blocks of 512 rows. blocks_ holds one slot
 * per started block, and a block is allocated, zeroed, only when a non-empty text is first written
 * into it. Every read and write goes through cell(), which bounds-checks and maps row and column
 * to a block and an offset, so resizing and clearing only touch blocks that exist. sortRows reads
 * each key text once, orders row indices with a stable sort using compareKeys, and then rewrites
 * whole rows from a copy.
 */
#include "bus-utility/core/grid_cell_store.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace korvane {

// rows_ starts at 0 so that setRows finds nothing to clear and just sizes blocks_; negative sizes
// become 0.
GridCellStore::GridCellStore(int rows, int cols) : rows_(0), cols_(std::max(0, cols)) {
  setRows(rows);
}

void GridCellStore::setRows(int rows) {
  rows = std::max(0, rows);
  if (rows < rows_) clearRows(rows, rows_);
  rows_ = rows;
  // One block slot per started group of 512 rows: 1000 rows give (1000 + 511) / 512 = 2 slots. A
  // shrink drops whole trailing blocks, and the rows of the last kept block were cleared above, so
  // growing again shows them empty.
  blocks_.resize((static_cast<size_t>(rows_) + kBlockRows - 1) / kBlockRows);
}

void GridCellStore::setCols(int cols) {
  cols = std::max(0, cols);
  if (cols == cols_) return;
  // Every existing block is rebuilt at the new row width, copying the first min(old, new) columns
  // of each of its 512 rows; new columns start zeroed. At least one cell per row is allocated even
  // for a width of 0.
  const int keep = std::min(cols, cols_);
  for (auto& block : blocks_) {
    if (!block) continue;
    auto fresh = std::make_unique<Cell[]>(static_cast<size_t>(kBlockRows) * std::max(cols, 1));
    for (int r = 0; r < kBlockRows; ++r)
      for (int c = 0; c < keep; ++c) fresh[r * cols + c] = block[r * cols_ + c];
    block = std::move(fresh);
  }
  cols_ = cols;
}

GridCellStore::Cell* GridCellStore::cell(int row, int col, bool allocate) {
  // Null outside the grid. With allocate false it is also null for a row whose block was never
  // written, which callers read as an empty cell.
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return nullptr;
  auto& block = blocks_[row / kBlockRows];
  if (!block) {
    if (!allocate) return nullptr;
    block = std::make_unique<Cell[]>(static_cast<size_t>(kBlockRows) * cols_);  // zeroed
  }
  // Row 1300 lives in block 1300 / 512 = 2, at offset (1300 % 512) * cols_ + col = 276 * cols_ +
  // col.
  return &block[(row % kBlockRows) * cols_ + col];
}

const char* GridCellStore::text(int row, int col) const {
  // The cast only reaches cell() with allocate false, which changes nothing.
  auto* self = const_cast<GridCellStore*>(this);
  const Cell* c = self->cell(row, col, false);
  return c ? c->data() : "";
}

void GridCellStore::setText(int row, int col, const char* text, size_t length) {
  // An empty text allocates no block, so emptying an unwritten cell costs nothing. Texts are cut
  // to 31 bytes to leave room for the NUL.
  Cell* c = cell(row, col, length != 0);
  if (!c) return;
  length = std::min(length, c->size() - 1);
  std::memcpy(c->data(), text, length);
  (*c)[length] = '\0';
}

void GridCellStore::setText(int row, int col, const char* text) {
  setText(row, col, text, std::strlen(text));
}

void GridCellStore::clear() {
  // The blocks stay: a receive grid cleared after its 20000th row fills up again at once, and
  // fresh blocks would cost their pages anew every time.
  for (auto& block : blocks_)
    if (block) std::memset(block.get(), 0, sizeof(Cell) * kBlockRows * cols_);
}

// Called by setRows before blocks_ shrinks, so every index r / kBlockRows is still inside it;
// blocks never allocated are already empty.
void GridCellStore::clearRows(int from, int to) {
  for (int r = from; r < to; ++r) {
    auto& block = blocks_[r / kBlockRows];
    if (block) std::memset(&block[(r % kBlockRows) * cols_], 0, sizeof(Cell) * cols_);
  }
}

namespace {

struct Key {
  bool number;
  double value;
  const char* text;
};

// A text counts as a number only when, after blanks, strtod consumes a decimal form and only
// blanks follow. So " 12 " and "1e3" are numbers, while "12a", "0x10" and "nan" are texts. An
// empty or all-blank text is a text.
bool parseNumber(const char* text, double* value) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  if (*text == '\0') return false;
  char* end = nullptr;
  *value = std::strtod(text, &end);
  if (end == text) return false;
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  // Only decimal numbers count; "inf", "nan" and hexadecimal stay texts.
  for (const char* p = text; p < end; ++p)
    if (std::isalpha(static_cast<unsigned char>(*p)) && *p != 'e' && *p != 'E') return false;
  return *end == '\0';
}

Key keyOf(const char* text) {
  Key k{false, 0.0, text};
  k.number = parseNumber(text, &k.value);
  return k;
}

// Two numbers compare by value, a number sorts before any text, and two texts compare with
// strcasecmp. So "9" < "10" < "abc", and "Abc" ties with "abc".
int compareKeys(const Key& a, const Key& b) {
  if (a.number && b.number) return a.value < b.value ? -1 : (a.value > b.value ? 1 : 0);
  if (a.number != b.number) return a.number ? -1 : 1;
  const int c = strcasecmp(a.text, b.text);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

int compareGeneric(const char* a, const char* b) { return compareKeys(keyOf(a), keyOf(b)); }

void GridCellStore::sortRows(int first, int last, int keyFirst, int keyLast, bool descending) {
  if (first > last) std::swap(first, last);
  if (keyFirst > keyLast) std::swap(keyFirst, keyLast);
  first = std::max(first, 0);
  last = std::min(last, rows_ - 1);
  keyFirst = std::max(keyFirst, 0);
  keyLast = std::min(keyLast, cols_ - 1);
  // After clamping to the grid, a single row or an empty key range leaves nothing to sort.
  if (first >= last || keyFirst > keyLast) return;
  const int count = last - first + 1;
  const int keyCount = keyLast - keyFirst + 1;
  // Keys are parsed once per row and key column, not on every comparison.
  std::vector<Key> keys(static_cast<size_t>(count) * keyCount);
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < keyCount; ++k) keys[i * keyCount + k] = keyOf(text(first + i, keyFirst + k));
  std::vector<int> order(count);
  std::iota(order.begin(), order.end(), 0);
  // Sorting indices leaves the rows in place while comparing. Descending flips only an unequal
  // result, so equal rows still keep their order. With one key column holding "b", "10", "A",
  // ascending gives order 1, 2, 0: "10", "A", "b".
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    for (int k = 0; k < keyCount; ++k) {
      const int c = compareKeys(keys[a * keyCount + k], keys[b * keyCount + k]);
      if (c != 0) return descending ? c > 0 : c < 0;
    }
    return false;
  });
  // Every column of the range is copied out before any is written back, because writing in place
  // would overwrite rows not yet moved.
  std::vector<Cell> moved(static_cast<size_t>(count) * cols_);
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < cols_; ++c) {
      const char* t = text(first + order[i], c);
      std::snprintf(moved[i * cols_ + c].data(), kCellBytes, "%s", t);
    }
  for (int i = 0; i < count; ++i)
    for (int c = 0; c < cols_; ++c) setText(first + i, c, moved[i * cols_ + c].data());
}

}  // namespace korvane
