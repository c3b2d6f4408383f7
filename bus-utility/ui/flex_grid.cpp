#include "bus-utility/ui/flex_grid.h"

#include <QApplication>
#include <QHeaderView>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>

#include "bus-utility/ui/flex_grid_model.h"

namespace korvane {

namespace {
constexpr int kFixedRows = 1;
constexpr int kDefaultColWidth = 960;  // twips
constexpr int kTopRowDelayMs = 20;
}  // namespace

FlexGrid::FlexGrid(QWidget* parent) : QTableView(parent) {
  // Made once every member is set: a new child sends this grid an event.
  model_ = new FlexGridModel(this);
  setModel(model_);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
  setWordWrap(false);
  setCornerButtonEnabled(false);
  setTabKeyNavigation(false);
  // The rows and columns are never measured from their contents: fixed sizes keep 20000 rows cheap.
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  const int rowHeight = std::max(16, fontMetrics().height() + 2);
  verticalHeader()->setMinimumSectionSize(rowHeight);
  verticalHeader()->setDefaultSectionSize(rowHeight);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  horizontalHeader()->setSectionsClickable(false);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setMinimumSectionSize(0);
  horizontalHeader()->setFixedHeight(rowHeight + 2);
  colWidths_.assign(Cols(), kDefaultColWidth);
  for (int c = 0; c < Cols(); ++c) SetColWidth(c, kDefaultColWidth);
  // Mouse events stop here: the dialog sees them through this grid's event filters.
  setAttribute(Qt::WA_NoMousePropagation);

  topRowTimer_.setSingleShot(true);
  topRowTimer_.setInterval(kTopRowDelayMs);
  connect(&topRowTimer_, &QTimer::timeout, this, [this] { applyTopRow(); });
  connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (!applyingTop_ && !topRowTimer_.isActive()) topRow_ = value + kFixedRows;
  });
  connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { takeSelectionFromView(); });
  connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
          [this] { takeSelectionFromView(); });
}

FlexGrid::~FlexGrid() = default;

int FlexGrid::Rows() const { return model_->store().rows(); }

void FlexGrid::SetRows(int rows) {
  model_->setGridRows(rows);
  topRow_ = std::clamp(topRow_, kFixedRows, std::max(kFixedRows, Rows() - 1));
  clampSelection();
}

int FlexGrid::Cols() const { return model_->store().cols(); }

void FlexGrid::SetCols(int cols) {
  model_->setGridCols(cols);
  colWidths_.resize(std::max(0, cols), kDefaultColWidth);
  for (int c = 0; c < Cols(); ++c) SetColWidth(c, colWidths_[c]);
  clampSelection();
}

void FlexGrid::SetTopRow(int row) {
  topRow_ = std::clamp(row, kFixedRows, std::max(kFixedRows, Rows() - 1));
  // Scrolling follows within a few milliseconds: a grid fed row by row scrolls once per batch.
  if (!topRowTimer_.isActive()) topRowTimer_.start();
}

void FlexGrid::applyTopRow() {
  topRowTimer_.stop();
  executeDelayedItemsLayout();
  QScopedValueRollback guard(applyingTop_, true);
  verticalScrollBar()->setValue(topRow_ - kFixedRows);
}

void FlexGrid::updateGeometries() {
  QTableView::updateGeometries();
  if (!applyingTop_) {
    QScopedValueRollback guard(applyingTop_, true);
    verticalScrollBar()->setValue(topRow_ - kFixedRows);
  }
}

void FlexGrid::flushChanges() {
  model_->flushChanges();
  applyTopRow();
}

int FlexGrid::VScrollPos() {
  if (topRowTimer_.isActive()) applyTopRow();
  executeDelayedItemsLayout();
  return verticalScrollBar()->value() + kFixedRows;
}

int FlexGrid::VScrollLimit() {
  executeDelayedItemsLayout();
  return verticalScrollBar()->maximum() + kFixedRows;
}

// Selection -------------------------------------------------------------------------------

void FlexGrid::clampSelection() {
  const int lastRow = std::max(kFixedRows, Rows() - 1);
  const int lastCol = std::max(0, Cols() - 1);
  row_ = std::clamp(row_, kFixedRows, lastRow);
  rowSel_ = std::clamp(rowSel_, kFixedRows, lastRow);
  col_ = std::clamp(col_, 0, lastCol);
  colSel_ = std::clamp(colSel_, 0, lastCol);
}

void FlexGrid::SetRow(int row) {
  row_ = rowSel_ = row;
  colSel_ = col_;
  clampSelection();
  selectRange();
}

void FlexGrid::SetCol(int col) {
  col_ = colSel_ = col;
  rowSel_ = row_;
  clampSelection();
  selectRange();
}

void FlexGrid::SetRowSel(int row) {
  rowSel_ = row;
  clampSelection();
  selectRange();
}

void FlexGrid::SetColSel(int col) {
  colSel_ = col;
  clampSelection();
  selectRange();
}

// Shows Row/Col..RowSel/ColSel as the view's selection, the cursor at RowSel/ColSel.
void FlexGrid::selectRange() {
  if (Rows() <= kFixedRows || Cols() == 0) return;
  QScopedValueRollback guard(selecting_, true);
  const QModelIndex anchor = model_->index(row_ - kFixedRows, col_);
  const QModelIndex end = model_->index(rowSel_ - kFixedRows, colSel_);
  selectionModel()->setCurrentIndex(end, QItemSelectionModel::NoUpdate);
  selectionModel()->select(QItemSelection(anchor, end), QItemSelectionModel::ClearAndSelect);
}

// A selection made with the mouse or keys: the cursor is at one corner of the one rectangle,
// where the selection started is the corner opposite.
void FlexGrid::takeSelectionFromView() {
  if (selecting_) return;
  const QModelIndex current = selectionModel()->currentIndex();
  if (!current.isValid()) return;
  int top = current.row(), bottom = current.row(), left = current.column(),
      right = current.column();
  for (const QItemSelectionRange& r : selectionModel()->selection()) {
    if (!r.contains(current)) continue;
    top = r.top();
    bottom = r.bottom();
    left = r.left();
    right = r.right();
  }
  rowSel_ = current.row() + kFixedRows;
  colSel_ = current.column();
  row_ = (current.row() == top ? bottom : top) + kFixedRows;
  col_ = current.column() == left ? right : left;
}

// Sorting and cells ------------------------------------------------------------------------

void FlexGrid::SetSort(int how) {
  if (how != flexSortGenericAscending && how != flexSortGenericDescending) return;
  model_->sortGridRows(row_, rowSel_, col_, colSel_, how == flexSortGenericDescending);
}

QString FlexGrid::TextMatrix(int row, int col) const {
  return QString::fromLatin1(model_->store().text(row, col));
}

void FlexGrid::SetTextMatrix(int row, int col, const QString& text) {
  const QByteArray bytes = text.toLatin1();
  model_->setText(row, col, bytes.constData(), static_cast<size_t>(bytes.size()));
}

void FlexGrid::SetTextMatrix(int row, int col, const char* text) {
  model_->setText(row, col, text, std::strlen(text));
}

void FlexGrid::Clear() { model_->clearAll(); }

int FlexGrid::ColWidth(int col) const {
  return col >= 0 && col < static_cast<int>(colWidths_.size()) ? colWidths_[col] : 0;
}

void FlexGrid::SetColWidth(int col, int twips) {
  if (col < 0 || col >= static_cast<int>(colWidths_.size())) return;
  colWidths_[col] = std::max(0, twips);
  const int dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
  setColumnWidth(col, colWidths_[col] * dpi / 1440);
}

int FlexGrid::ColAlignment(int col) const { return model_->alignment(col); }
void FlexGrid::SetColAlignment(int col, int alignment) { model_->setAlignment(col, alignment); }

// Mouse -------------------------------------------------------------------------------------

// Double-clicks and the wheel reach the viewport; the dialog hooks the grid itself, so they are
// shown to the grid's event filters first. A filter that takes one ends it there.
bool FlexGrid::viewportEvent(QEvent* e) {
  if ((e->type() == QEvent::MouseButtonDblClick || e->type() == QEvent::Wheel) && !forwarding_) {
    QScopedValueRollback guard(forwarding_, true);
    if (QCoreApplication::sendEvent(this, e)) return true;
  }
  return QTableView::viewportEvent(e);
}

bool FlexGrid::event(QEvent* e) {
  if (forwarding_ && (e->type() == QEvent::MouseButtonDblClick || e->type() == QEvent::Wheel))
    return false;  // only the filters were to see it
  return QTableView::event(e);
}

// Like the control it stands for, the grid does not scroll with the wheel by itself. It takes the
// turn all the same: passed on from the viewport, the grid's filters would see it a second time.
void FlexGrid::wheelEvent(QWheelEvent* e) { e->accept(); }

}  // namespace korvane
