// A report-style list of the dialogs: bordered, grid lines, one full row selected at a time,
// selection shown without the focus, labels never change.
#pragma once
#include <QRect>
#include <QString>
#include <initializer_list>
#include <vector>

class QTableWidget;
class QWidget;

namespace korvane {

struct ReportColumn {
  const char* header;
  int widthPart;  // width = list width * widthPart / divisor (integer division)
  bool centred;
};

QTableWidget* createReportList(QWidget* parent, const QRect& geometry, int divisor,
                               std::initializer_list<ReportColumn> columns);
// A cell's text, empty for a cell never set.
QString cellText(const QTableWidget* list, int row, int column);
// Sets a cell's text; a new cell takes its column's alignment, the alignment of its header.
void setCellText(QTableWidget* list, int row, int column, const QString& text);
// Sets the texts of a row, appending rows up to it when needed.
void setReportRow(QTableWidget* list, int row, const std::vector<QString>& texts);
// The selected row, or -1.
int selectedReportRow(const QTableWidget* list);
// Selects `row` (or nothing for -1).
void selectReportRow(QTableWidget* list, int row);

}  // namespace korvane
