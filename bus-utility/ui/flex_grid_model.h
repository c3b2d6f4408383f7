// The table model behind a FlexGrid: grid row 0 is the fixed header row and shows as the
// horizontal header; grid rows 1.. are the view's rows 0... Changes are reported to the view in
// batches, so thousands of cell writes cost one repaint.
#pragma once
#include <QAbstractTableModel>
#include <QTimer>
#include <vector>

#include "bus-utility/core/grid_cell_store.h"

namespace korvane {

class FlexGridModel : public QAbstractTableModel {
 public:
  explicit FlexGridModel(QObject* parent);

  GridCellStore& store() { return store_; }
  const GridCellStore& store() const { return store_; }

  void setGridRows(int rows);
  void setGridCols(int cols);
  void setText(int gridRow, int col, const char* text, size_t length);
  void clearAll();
  void sortGridRows(int first, int last, int keyFirst, int keyLast, bool descending);
  void setAlignment(int col, int flexAlignment);
  int alignment(int col) const;

  // Reports the cells written since the last report now.
  void flushChanges();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  void markRows(int firstGridRow, int lastGridRow);
  Qt::Alignment qtAlignment(int col, const char* text) const;

  GridCellStore store_;
  std::vector<int> alignments_;
  int dirtyFirst_ = -1;  // grid rows, -1 = nothing written
  int dirtyLast_ = -1;
  QTimer flushTimer_;
};

}  // namespace korvane
