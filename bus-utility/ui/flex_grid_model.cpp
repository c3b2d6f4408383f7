/*
 * Holds the grid's cells in a GridCellStore and shows them through Qt's table model. Grid row 0 is
 * served as the horizontal header, and every other row moves up one to become a view row. Each
 * cell write goes through markRows, which widens one dirty row range and starts a 20 ms
 * single-shot timer; flushChanges then turns that range into one headerDataChanged and one
 * dataChanged. Row and column counts instead go through the begin/end insert and remove calls at
 * once, so the view's structure matches the store.
 */
#include "bus-utility/ui/flex_grid_model.h"

#include <QApplication>
#include <QPalette>
#include <algorithm>
#include <cstdlib>

namespace korvane {

namespace {
constexpr int kFixedRows = 1;
constexpr int kFixedCols = 1;
constexpr int kAlignGeneral = 9;
constexpr int kFlushMs = 20;  // at most about fifty repaints a second, however fast rows come

// True only when strtod consumes the whole text: "12.5" counts, while "12a" and the empty text do
// not. Leading spaces are skipped by strtod; trailing ones make the result false.
bool looksNumeric(const char* text) {
  if (*text == '\0') return false;
  char* end = nullptr;
  std::strtod(text, &end);
  return end != text && *end == '\0';
}
}  // namespace

FlexGridModel::FlexGridModel(QObject* parent)
    : QAbstractTableModel(parent), store_(2, 2), alignments_(2, kAlignGeneral) {
  flushTimer_.setSingleShot(true);
  flushTimer_.setInterval(kFlushMs);
  QObject::connect(&flushTimer_, &QTimer::timeout, this, [this] { flushChanges(); });
}

int FlexGridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : std::max(0, store_.rows() - kFixedRows);
}

int FlexGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : store_.cols();
}

void FlexGridModel::setGridRows(int rows) {
  rows = std::max(0, rows);
  const int before = rowCount();
  // Example: 5 grid rows give 4 view rows, and 0 or 1 grid rows give none.
  const int after = std::max(0, rows - kFixedRows);
  if (after < before) {
    beginRemoveRows({}, after, before - 1);
    store_.setRows(rows);
    endRemoveRows();
  } else if (after > before) {
    beginInsertRows({}, before, after - 1);
    store_.setRows(rows);
    endInsertRows();
  } else {
    store_.setRows(rows);
  }
}

void FlexGridModel::setGridCols(int cols) {
  cols = std::max(0, cols);
  const int before = store_.cols();
  if (cols < before) {
    beginRemoveColumns({}, cols, before - 1);
    store_.setCols(cols);
    // The alignment list grows and shrinks with the columns, new entries general, inside the
    // begin/end pair so the view never sees the two out of step.
    alignments_.resize(cols, kAlignGeneral);
    endRemoveColumns();
  } else if (cols > before) {
    beginInsertColumns({}, before, cols - 1);
    store_.setCols(cols);
    alignments_.resize(cols, kAlignGeneral);
    endInsertColumns();
  }
}

void FlexGridModel::setText(int gridRow, int col, const char* text, size_t length) {
  if (gridRow < 0 || gridRow >= store_.rows() || col < 0 || col >= store_.cols()) return;
  store_.setText(gridRow, col, text, length);
  markRows(gridRow, gridRow);
}

void FlexGridModel::clearAll() {
  store_.clear();
  markRows(0, store_.rows() - 1);
}

void FlexGridModel::sortGridRows(int first, int last, int keyFirst, int keyLast, bool descending) {
  store_.sortRows(first, last, keyFirst, keyLast, descending);
  // first and last may arrive in either order, as Row and RowSel do.
  markRows(std::min(first, last), std::max(first, last));
}

void FlexGridModel::setAlignment(int col, int flexAlignment) {
  if (col < 0 || col >= static_cast<int>(alignments_.size())) return;
  alignments_[col] = flexAlignment;
  markRows(0, store_.rows() - 1);
}

int FlexGridModel::alignment(int col) const {
  return col >= 0 && col < static_cast<int>(alignments_.size()) ? alignments_[col] : kAlignGeneral;
}

void FlexGridModel::markRows(int firstGridRow, int lastGridRow) {
  if (lastGridRow < firstGridRow) return;
  // A value of -1 means nothing is pending: the first write sets the range, and later ones only
  // widen it.
  if (dirtyFirst_ < 0) {
    dirtyFirst_ = firstGridRow;
    dirtyLast_ = lastGridRow;
  } else {
    dirtyFirst_ = std::min(dirtyFirst_, firstGridRow);
    dirtyLast_ = std::max(dirtyLast_, lastGridRow);
  }
  // The timer is not restarted while it runs, so a steady stream of writes still flushes 20 ms
  // after the first one.
  if (!flushTimer_.isActive()) flushTimer_.start();
}

void FlexGridModel::flushChanges() {
  flushTimer_.stop();
  if (dirtyFirst_ < 0) return;
  // last is clamped because rows may have been removed after the write was marked.
  const int first = dirtyFirst_, last = std::min(dirtyLast_, store_.rows() - 1);
  dirtyFirst_ = dirtyLast_ = -1;
  // Grid row 0 is the header, so it is reported apart from the cells.
  if (first < kFixedRows && store_.cols() > 0)
    Q_EMIT headerDataChanged(Qt::Horizontal, 0, store_.cols() - 1);
  // Example: dirty grid rows 0..3 give a header update and a cell update for view rows 0..2.
  const int top = std::max(first, kFixedRows) - kFixedRows;
  const int bottom = last - kFixedRows;
  if (bottom >= top && store_.cols() > 0)
    Q_EMIT dataChanged(index(top, 0), index(bottom, store_.cols() - 1),
                       {Qt::DisplayRole, Qt::TextAlignmentRole});
}

// The control's alignment codes: 0-2 left, 3-5 centre, 6-8 right (top, centre, bottom each);
// 9 general: numbers right, texts left.
Qt::Alignment FlexGridModel::qtAlignment(int col, const char* text) const {
  const int a = alignment(col);
  // Codes outside 0..8, such as the general code 9, choose left or right alignment from each
  // cell's own text.
  if (a < 0 || a > 8) return Qt::AlignVCenter | (looksNumeric(text) ? Qt::AlignRight : Qt::AlignLeft);
  static const Qt::Alignment horizontal[3] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight};
  static const Qt::Alignment vertical[3] = {Qt::AlignTop, Qt::AlignVCenter, Qt::AlignBottom};
  return horizontal[a / 3] | vertical[a % 3];
}

QVariant FlexGridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const int gridRow = index.row() + kFixedRows;
  switch (role) {
    case Qt::DisplayRole: return QString::fromLatin1(store_.text(gridRow, index.column()));
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(qtAlignment(index.column(), store_.text(gridRow, index.column())));
    case Qt::BackgroundRole:
      if (index.column() < kFixedCols) return QApplication::palette().button();
      return {};
    default: return {};
  }
}

QVariant FlexGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= store_.cols()) return {};
  if (role == Qt::DisplayRole) return QString::fromLatin1(store_.text(0, section));
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(qtAlignment(section, store_.text(0, section)));
  return {};
}

}  // namespace korvane
