/*
 * Builds and handles the dialogs' QTableWidget lists: createReportList sets the look and the
 * column widths, and the helpers read, write and select by row and column, creating a cell's item
 * only when it is first written.
 */
#include "bus-utility/ui/report_list.h"

#include <QHeaderView>
#include <QTableWidget>

namespace korvane {

QTableWidget* createReportList(QWidget* parent, const QRect& geometry, int divisor,
                               std::initializer_list<ReportColumn> columns) {
  auto* list = new QTableWidget(0, static_cast<int>(columns.size()), parent);
  list->setGeometry(geometry);
  list->setFrameShape(QFrame::Box);
  list->setShowGrid(true);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->verticalHeader()->hide();
  // Rows are one font line plus 4 pixels high.
  list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 4);
  list->horizontalHeader()->setHighlightSections(false);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Columns share the client width, not the outer width, so the frame does not push the last
  // column out of view.
  const int w = geometry.width() - 2 * list->frameWidth();  // the list's client width
  int c = 0;
  for (const ReportColumn& col : columns) {
    auto* header = new QTableWidgetItem(QString::fromLatin1(col.header));
    header->setTextAlignment(col.centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    list->setHorizontalHeaderItem(c, header);
    // Multiplying before dividing keeps precision: a client width of 300, widthPart 3 and divisor
    // 10 give 300 * 3 / 10 = 90 pixels.
    list->setColumnWidth(c, w * col.widthPart / divisor);
    ++c;
  }
  return list;
}

QString cellText(const QTableWidget* list, int row, int column) {
  const QTableWidgetItem* item = list->item(row, column);
  return item ? item->text() : QString();
}

void setCellText(QTableWidget* list, int row, int column, const QString& text) {
  // An existing item is reused, so its alignment is kept.
  if (QTableWidgetItem* item = list->item(row, column)) {
    item->setText(text);
    return;
  }
  auto* item = new QTableWidgetItem(text);
  const QTableWidgetItem* header = list->horizontalHeaderItem(column);
  // A column without a header item centres its new cells.
  item->setTextAlignment(header ? Qt::Alignment(header->textAlignment()) : Qt::Alignment(Qt::AlignCenter));
  list->setItem(row, column, item);
}

void setReportRow(QTableWidget* list, int row, const std::vector<QString>& texts) {
  // Grows the list to hold the row; texts beyond the column count are dropped.
  if (list->rowCount() <= row) list->setRowCount(row + 1);
  for (int c = 0; c < static_cast<int>(texts.size()) && c < list->columnCount(); ++c)
    setCellText(list, row, c, texts[c]);
}

int selectedReportRow(const QTableWidget* list) {
  const QList<QTableWidgetSelectionRange> ranges = list->selectedRanges();
  // With single selection, the first range's top row is the selected row.
  return ranges.isEmpty() ? -1 : ranges.first().topRow();
}

void selectReportRow(QTableWidget* list, int row) {
  list->clearSelection();
  if (row < 0 || row >= list->rowCount()) return;
  list->selectRow(row);
  // Making it the current cell as well moves keyboard navigation to that row.
  list->setCurrentCell(row, 0);
}

}  // namespace korvane
