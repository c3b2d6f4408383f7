// Which cells and headers of a list the view would not draw centred.
#pragma once
#include <QAbstractItemModel>
#include <QHeaderView>
#include <QString>
#include <QStringList>
#include <QTableWidget>

namespace korvane::test {

// "header c" or "row r column c" for each header and cell not centred; empty when all are.
inline QStringList offCentre(const QTableWidget* list) {
  QStringList found;
  // Without an alignment of its own a header is drawn as its header view's default, a cell left.
  const auto centred = [](const QVariant& alignment, Qt::Alignment otherwise) {
    const Qt::Alignment a = alignment.isValid() ? Qt::Alignment(alignment.toInt()) : otherwise;
    return (a & Qt::AlignHorizontal_Mask) == Qt::AlignHCenter;
  };
  const QAbstractItemModel* model = list->model();
  const Qt::Alignment headerDefault = list->horizontalHeader()->defaultAlignment();
  for (int c = 0; c < list->columnCount(); ++c) {
    if (!centred(model->headerData(c, Qt::Horizontal, Qt::TextAlignmentRole), headerDefault))
      found << QStringLiteral("header %1").arg(c);
    for (int r = 0; r < list->rowCount(); ++r)
      if (!centred(model->index(r, c).data(Qt::TextAlignmentRole), Qt::AlignLeft))
        found << QStringLiteral("row %1 column %2").arg(r).arg(c);
  }
  return found;
}

}  // namespace korvane::test
