// The receive grid: a table of text cells with one fixed header row (row 0) and one fixed
// column, offering the grid operations the dialog uses. Rows, columns and cells are counted as
// the grid counts them, the header row included; column widths are in twips.
#pragma once
#include <QString>
#include <QTableView>
#include <QTimer>
#include <vector>

namespace korvane {

class FlexGridModel;

class FlexGrid : public QTableView {
  Q_OBJECT

 public:
  // Sort codes and alignment codes of the grid.
  enum : int { flexSortGenericAscending = 1, flexSortGenericDescending = 2 };
  enum : int { flexAlignCenterCenter = 4, flexAlignGeneral = 9 };

  explicit FlexGrid(QWidget* parent = nullptr);
  ~FlexGrid() override;

  int Rows() const;
  void SetRows(int rows);
  int Cols() const;
  void SetCols(int cols);

  // First scrollable row in view (1 = just below the header row).
  int TopRow() const { return topRow_; }
  void SetTopRow(int row);

  // The selection: Row/Col where it started, RowSel/ColSel where it ends. Setting Row or Col
  // makes the selection that one cell.
  int Row() const { return row_; }
  int Col() const { return col_; }
  int RowSel() const { return rowSel_; }
  int ColSel() const { return colSel_; }
  void SetRow(int row);
  void SetCol(int col);
  void SetRowSel(int row);
  void SetColSel(int col);

  // Sorts the selected rows (Row..RowSel) by the selected columns (Col..ColSel), left to right.
  void SetSort(int how);

  QString TextMatrix(int row, int col) const;
  void SetTextMatrix(int row, int col, const QString& text);  // Latin-1
  void SetTextMatrix(int row, int col, const char* text);     // as the bytes stand
  // Empties every cell, the header row too; the size stays.
  void Clear();

  int ColWidth(int col) const;  // twips
  void SetColWidth(int col, int twips);
  int ColAlignment(int col) const;
  void SetColAlignment(int col, int alignment);

  // The vertical scroll bar counted in rows: the position is the top row in view, the limit the
  // highest position the rows allow.
  int VScrollPos();
  int VScrollLimit();

  // Shows every change made so far at once (the grid otherwise shows them within 20 ms).
  void flushChanges();

 protected:
  bool viewportEvent(QEvent* e) override;
  bool event(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void updateGeometries() override;

 private:
  void applyTopRow();
  void selectRange();
  void takeSelectionFromView();
  void clampSelection();

  FlexGridModel* model_ = nullptr;
  std::vector<int> colWidths_;  // twips
  int topRow_ = 1;
  int row_ = 1, col_ = 1, rowSel_ = 1, colSel_ = 1;
  bool applyingTop_ = false;
  bool selecting_ = false;
  bool forwarding_ = false;
  QTimer topRowTimer_;
};

}  // namespace korvane
