// The receive grid widget: cells, the header row, sizes, sorting, selection, scrolling and how
// it reports changes to its view.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <vector>

#include "bus-utility/core/grid_cell_store.h"
#include "bus-utility/ui/flex_grid.h"

namespace korvane {
namespace {

// Collects the texts of one column from grid row first to grid row last, both included.
QStringList column(FlexGrid& g, int col, int first, int last) {
  QStringList texts;
  for (int r = first; r <= last; ++r) texts << g.TextMatrix(r, col);
  return texts;
}

TEST(FlexGrid, StartsAsTheControlDoes) {
  FlexGrid g;
  // A new grid has one header row and one data row, and one fixed column besides column 1.
  EXPECT_EQ(g.Rows(), 2);
  EXPECT_EQ(g.Cols(), 2);
  EXPECT_EQ(g.TopRow(), 1);
  EXPECT_EQ(g.Row(), 1);
  EXPECT_EQ(g.Col(), 1);
}

TEST(FlexGrid, CellsHeaderRowAndClear) {
  FlexGrid g;
  g.SetCols(14);
  g.SetRows(20001);
  // Grid row r is model row r − 1, and row 0 is the header.
  EXPECT_EQ(g.model()->rowCount(), 20000);  // the header row is not a data row of the view
  EXPECT_EQ(g.model()->columnCount(), 14);
  g.SetTextMatrix(0, 13, QStringLiteral("Time Stamps(s)"));
  g.SetTextMatrix(20000, 0, "20000");
  g.SetTextMatrix(1, 5, QStringLiteral("0A"));
  EXPECT_EQ(g.TextMatrix(0, 13), QStringLiteral("Time Stamps(s)"));
  EXPECT_EQ(g.model()->headerData(13, Qt::Horizontal).toString(), QStringLiteral("Time Stamps(s)"));
  EXPECT_EQ(g.TextMatrix(20000, 0), QStringLiteral("20000"));
  EXPECT_EQ(g.model()->index(19999, 0).data().toString(), QStringLiteral("20000"));
  // A cell never written reads as an empty string.
  EXPECT_EQ(g.TextMatrix(2, 5), QString());  // never written

  // Outside the grid nothing happens.
  g.SetTextMatrix(20001, 0, "x");
  // Column 14 is one past the last of 14 columns; out-of-range writes are ignored and reads give
  // an empty string.
  g.SetTextMatrix(1, 14, "x");
  g.SetTextMatrix(-1, 0, "x");
  EXPECT_EQ(g.TextMatrix(20001, 0), QString());

  // A cell holds 31 bytes; a byte shown with "%c" is any byte at all.
  g.SetTextMatrix(1, 1, QString(40, QLatin1Char('x')));
  // 40 characters are cut to the 31 a cell holds.
  EXPECT_EQ(g.TextMatrix(1, 1).size(), 31);
  g.SetTextMatrix(1, 2, "\xE9");
  EXPECT_EQ(g.TextMatrix(1, 2), QString(QChar(0xE9)));

  g.Clear();
  EXPECT_EQ(g.TextMatrix(0, 13), QString());
  EXPECT_EQ(g.TextMatrix(20000, 0), QString());
  // Clear empties every cell, the header included, but keeps the row and column counts.
  EXPECT_EQ(g.Rows(), 20001);
  EXPECT_EQ(g.Cols(), 14);
}

TEST(FlexGrid, RowsRemovedByAShrinkComeBackEmpty) {
  FlexGrid g;
  g.SetCols(3);
  g.SetRows(200);
  g.SetTextMatrix(100, 1, "a");
  g.SetTextMatrix(150, 1, "b");
  // Shrinking to 121 rows keeps row 100 and drops row 150.
  g.SetRows(121);
  EXPECT_EQ(g.Rows(), 121);
  EXPECT_EQ(g.TextMatrix(100, 1), QStringLiteral("a"));
  g.SetRows(200);
  EXPECT_EQ(g.TextMatrix(100, 1), QStringLiteral("a"));
  // Growing back does not restore what the shrink dropped.
  EXPECT_EQ(g.TextMatrix(150, 1), QString());
  g.SetTopRow(190);
  g.SetRows(50);
  // A top row past the new end is moved to the last row, 49 of rows 0..49.
  EXPECT_EQ(g.TopRow(), 49);
}

struct SortCase {
  const char* name;
  std::vector<const char*> cells;  // column 1 of rows 1..n
  int how;
  std::vector<const char*> sorted;
};

TEST(FlexGrid, GenericSortOfTheSelectedRows) {
  // Numbers compare by value and texts compare case-insensitively, and numbers sort before texts.
  // Descending reverses both, so texts come first. The unknown sort code 7 leaves the rows as they
  // were.
  const SortCase cases[] = {
      {"numbers by value", {"9", "10", "1.5", "100"}, FlexGrid::flexSortGenericAscending,
       {"1.5", "9", "10", "100"}},
      {"numbers descending", {"9", "10", "1.5", "100"}, FlexGrid::flexSortGenericDescending,
       {"100", "10", "9", "1.5"}},
      {"texts without case", {"b", "A", "c", "a2"}, FlexGrid::flexSortGenericAscending,
       {"A", "a2", "b", "c"}},
      {"numbers before texts", {"7F", "100", "FF", "20"}, FlexGrid::flexSortGenericAscending,
       {"20", "100", "7F", "FF"}},
      {"texts after numbers, descending", {"7F", "100", "FF", "20"},
       FlexGrid::flexSortGenericDescending, {"FF", "7F", "100", "20"}},
      {"an unknown sort does nothing", {"3", "1", "2"}, 7, {"3", "1", "2"}},
  };
  for (const SortCase& c : cases) {
    FlexGrid g;
    g.SetCols(3);
    const int n = static_cast<int>(c.cells.size());
    g.SetRows(n + 2);  // one row below the selection stays where it is
    for (int i = 0; i < n; ++i) {
      g.SetTextMatrix(i + 1, 1, c.cells[i]);
      // Column 2 records each row's starting index, so the check below proves whole rows moved and
      // not just column 1.
      g.SetTextMatrix(i + 1, 2, QString::number(i));  // moves with its row
    }
    // Row n + 1 lies outside the selected rows 1..n; its "0" would sort first if it were included.
    g.SetTextMatrix(n + 1, 1, "0");
    g.SetRow(1);
    g.SetCol(1);
    g.SetRowSel(n);
    g.SetColSel(1);
    g.SetSort(c.how);
    QStringList expected;
    for (const char* t : c.sorted) expected << QString::fromLatin1(t);
    EXPECT_EQ(column(g, 1, 1, n), expected) << c.name;
    for (int i = 0; i < n; ++i) {
      const int from = g.TextMatrix(i + 1, 2).toInt();
      EXPECT_EQ(g.TextMatrix(i + 1, 1), QString::fromLatin1(c.cells[from])) << c.name;
    }
    EXPECT_EQ(g.TextMatrix(n + 1, 1), QStringLiteral("0")) << c.name;
  }
}

TEST(FlexGrid, SortKeepsEqualRowsInOrderAndTakesTheSelectionEitherWay) {
  FlexGrid g;
  g.SetCols(3);
  g.SetRows(8);
  // Rows 2..6 hold 3, 5, 3, 5, 1; sorted descending they give 5, 5, 3, 3, 1.
  const char* keys[] = {"5", "3", "5", "3", "5", "1", "x"};
  for (int i = 0; i < 7; ++i) {
    g.SetTextMatrix(i + 1, 1, keys[i]);
    g.SetTextMatrix(i + 1, 2, QString::number(i + 1));
  }
  // Selected from row 6 up to row 2: rows 2..6 sort, rows 1 and 7 stay.
  g.SetRow(6);
  g.SetCol(1);
  g.SetRowSel(2);
  g.SetSort(FlexGrid::flexSortGenericDescending);
  EXPECT_EQ(column(g, 1, 1, 7),
            (QStringList{"5", "5", "5", "3", "3", "1", "x"}));
  // The equal keys keep their first order even in descending order: 3 before 5, and 2 before 4.
  EXPECT_EQ(column(g, 2, 1, 7), (QStringList{"1", "3", "5", "2", "4", "6", "7"}));
}

TEST(GridCellStore, CompareGeneric) {
  EXPECT_LT(compareGeneric("2", "10"), 0);
  // Case is ignored, so "abc" is compared with "abb" and comes after it.
  EXPECT_GT(compareGeneric("abc", "ABB"), 0);
  EXPECT_EQ(compareGeneric("abc", "ABC"), 0);
  EXPECT_LT(compareGeneric("1e3", "inf"), 0);  // "inf" is a text, 1e3 a number
  // An empty text sorts before any other text.
  EXPECT_LT(compareGeneric("", "a"), 0);
  EXPECT_LT(compareGeneric("0.500000", "1.234500"), 0);
}

TEST(FlexGrid, ColumnWidthsInTwipsAndAlignment) {
  FlexGrid g;
  g.SetCols(14);
  g.SetColWidth(2, 1440);  // one inch
  EXPECT_EQ(g.ColWidth(2), 1440);
  // 1440 twips is one inch, which is logicalDpiX pixels wide.
  EXPECT_EQ(g.columnWidth(2), g.logicalDpiX());
  EXPECT_EQ(g.ColAlignment(13), FlexGrid::flexAlignGeneral);
  g.SetColAlignment(0, FlexGrid::flexAlignCenterCenter);
  // flexAlignCenterCenter has the value 4.
  EXPECT_EQ(g.ColAlignment(0), 4);
  g.SetRows(3);
  g.SetTextMatrix(1, 0, "12");
  g.SetTextMatrix(1, 13, "1.234500");
  g.SetTextMatrix(1, 12, "OK");
  auto alignment = [&](int row, int col) {
    // The row here is a model row, so model row 0 is grid row 1.
    return g.model()->index(row, col).data(Qt::TextAlignmentRole).value<Qt::Alignment>();
  };
  EXPECT_EQ(alignment(0, 0), Qt::AlignHCenter | Qt::AlignVCenter);
  // General alignment puts the number "1.234500" to the right and the text "OK" to the left.
  EXPECT_TRUE(alignment(0, 13) & Qt::AlignRight);  // general: numbers right
  EXPECT_TRUE(alignment(0, 12) & Qt::AlignLeft);   // and texts left
}

TEST(FlexGrid, ManyCellWritesReachTheViewAsOneChange) {
  FlexGrid g;
  g.SetCols(14);
  g.SetRows(20001);
  QSignalSpy changes(g.model(), &QAbstractItemModel::dataChanged);
  // 5000 rows × 14 columns make 70000 cell writes.
  for (int r = 1; r <= 5000; ++r)
    for (int c = 0; c < 14; ++c) g.SetTextMatrix(r, c, "AB");
  EXPECT_EQ(changes.count(), 0);  // nothing reported while rows pour in
  g.flushChanges();
  // Writes are held back until flushChanges, which reports them as one change.
  ASSERT_EQ(changes.count(), 1);
  const QModelIndex first = changes.at(0).at(0).value<QModelIndex>();
  const QModelIndex last = changes.at(0).at(1).value<QModelIndex>();
  EXPECT_EQ(first.row(), 0);
  // The change covers model rows 0..4999, which are grid rows 1..5000.
  EXPECT_EQ(last.row(), 4999);
  // The grid reports by itself soon after.
  g.SetTextMatrix(6000, 1, "x");
  // This time no flushChanges is called; the test waits up to 5 seconds for the second report.
  EXPECT_TRUE(QTest::qWaitFor([&] { return changes.count() == 2; }, 5000));
}

class ShownGrid : public ::testing::Test {
 protected:
  void SetUp() override {
    grid_.SetCols(14);
    // The grid has 120 data rows, numbered in column 0.
    grid_.SetRows(121);
    for (int r = 1; r < 121; ++r) grid_.SetTextMatrix(r, 0, QString::number(r));
    grid_.resize(600, 300);
    grid_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid_));
  }
  QPoint cellCenter(int row, int col) {
    // Converts a grid row to its model row before asking for the cell's rectangle.
    return grid_.visualRect(grid_.model()->index(row - 1, col)).center();
  }
  FlexGrid grid_;
};

TEST_F(ShownGrid, MouseSelectionGivesRowColRowSelColSel) {
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, cellCenter(3, 2));
  EXPECT_EQ(grid_.Row(), 3);
  // A plain click makes the clicked cell both ends of the selection.
  EXPECT_EQ(grid_.RowSel(), 3);
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, Qt::ShiftModifier, cellCenter(9, 2));
  EXPECT_EQ(grid_.Row(), 3);
  EXPECT_EQ(grid_.Col(), 2);
  // Shift-click moves only RowSel and ColSel; Row and Col stay at the anchor.
  EXPECT_EQ(grid_.RowSel(), 9);
  EXPECT_EQ(grid_.ColSel(), 2);
  // Upwards and over two columns.
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, {}, cellCenter(8, 3));
  QTest::mouseClick(grid_.viewport(), Qt::LeftButton, Qt::ShiftModifier, cellCenter(4, 2));
  EXPECT_EQ(grid_.Row(), 8);
  EXPECT_EQ(grid_.Col(), 3);
  // The far end may lie above and to the left of the anchor, so RowSel < Row and ColSel < Col are
  // both allowed.
  EXPECT_EQ(grid_.RowSel(), 4);
  EXPECT_EQ(grid_.ColSel(), 2);
}

TEST_F(ShownGrid, TopRowAndTheScrollBarInRows) {
  // The number of whole rows that fit in the viewport.
  const int visible = grid_.viewport()->height() / grid_.rowHeight(0);
  EXPECT_EQ(grid_.VScrollPos(), 1);
  // The top row can reach the row that leaves the last 120 rows filling the view: 120 − visible +
  // 1.
  EXPECT_EQ(grid_.VScrollLimit(), 120 - visible + 1);
  grid_.SetTopRow(50);
  EXPECT_EQ(grid_.TopRow(), 50);
  EXPECT_EQ(grid_.VScrollPos(), 50);
  EXPECT_EQ(grid_.rowAt(0), 49);  // grid row 50 is the first row in view
  grid_.SetTopRow(0);
  // A top row of 0 is raised to 1, the first data row.
  EXPECT_EQ(grid_.VScrollPos(), 1);
  // The user's own scrolling moves TopRow too.
  grid_.verticalScrollBar()->setValue(9);
  // The scroll bar counts from 0 in model rows, so value 9 is grid row 10.
  EXPECT_EQ(grid_.TopRow(), 10);
}

// Records the events its grid's filters are shown, as the dialog's filter sees them.
struct Spy : QObject {
  std::vector<QEvent::Type> seen;
  bool take = false;
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonDblClick || e->type() == QEvent::Wheel) {
      seen.push_back(e->type());
      // Returning take, which is false here, lets the grid go on handling the event after the spy
      // has seen it.
      return take;
    }
    return false;
  }
};

TEST_F(ShownGrid, DoubleClicksAndTheWheelPassTheGridsFiltersAndTheWheelScrollsNothing) {
  Spy spy;
  // The spy sits on the grid, not on its viewport, where both events are sent.
  grid_.installEventFilter(&spy);
  grid_.SetTopRow(20);
  grid_.flushChanges();
  const QPoint at = cellCenter(22, 1);
  // One wheel notch down, as an angle delta of −120.
  QWheelEvent wheel(at, grid_.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(grid_.viewport(), &wheel);
  EXPECT_EQ(grid_.VScrollPos(), 20);  // the grid itself does not scroll with the wheel
  QTest::mouseDClick(grid_.viewport(), Qt::LeftButton, {}, at);
  // The grid forwards both viewport events to its own filters, the wheel first and then the
  // double-click.
  ASSERT_EQ(spy.seen.size(), 2u);
  EXPECT_EQ(spy.seen[0], QEvent::Wheel);
  EXPECT_EQ(spy.seen[1], QEvent::MouseButtonDblClick);
}

}  // namespace
}  // namespace korvane
