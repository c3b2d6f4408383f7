/*
 * Runs the Data Converter dialog, which edits per-port display rules that each pair a message ID
 * with a format for each of the eight data bytes. The chosen port's rules live in the program
 * state's dataFormats table. Add and Delete change that table through addDisplayRule and
 * deleteDisplayRule, then mirror it in the report list with showRule, where a list row and a rule
 * index are the same number. Controls are placed in dialog units, the byte combos are widened to
 * fit their text, and the list is then fitted into the space left in the group box.
 */
#include "bus-utility/ui/data_format_dlg.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "bus-utility/core/display_rules.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/combo_box.h"
#include "bus-utility/ui/dialog_units.h"
#include "bus-utility/ui/enter_key.h"
#include "bus-utility/ui/prompter.h"
#include "bus-utility/ui/report_list.h"

namespace korvane {

namespace {
// Template 141, in dialog units.
constexpr double kByteLeft = 57, kByteStep = 28, kByteWidth = 26;
// Byte column i starts at 57 + 28 i. For example, column 7 starts at 253 and ends at 279, left of
// the buttons at 283.
constexpr double kRowLabelY = 33, kRowY = 43;

void warn(QWidget* owner, const char* text) {
  prompter().messageBox(owner, QString::fromLatin1(text), QStringLiteral("Warnning"),
                        MsgIcon::Warning);
}

}  // namespace

DataFromat::DataFromat(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Data Converter"));
  // Controls come first, since OnInitDialog measures their geometry to fit the list.
  createControls();
  OnInitDialog();
}

void DataFromat::createControls() {
  const DialogUnits du(font());
  auto place = [&](QWidget* w, double x, double y, double width, double height) {
    w->setGeometry(du.rect(x, y, width, height));
  };
  // The title follows the chosen port in OnPortChange.
  groupBox = new QGroupBox(QStringLiteral("Port 1 Data Format"), this);
  place(groupBox, 5, 22, 309, 117);
  place(new QLabel(QStringLiteral("Port NO."), this), 7, 8, 32, 8);
  portCombo = new QComboBox(this);
  portCombo->setEditable(true);
  // The port combo only ever shows one of its own items.
  keepToItems(portCombo);
  place(portCombo, 40, 6, 50, 12);
  place(new QLabel(QStringLiteral("ID"), this), 12, kRowLabelY, 40, 8);
  idEdit = new QLineEdit(this);
  place(idEdit, 12, kRowY, 40, 12);
  std::array<QLabel*, 8> byteLabels{};
  for (int i = 0; i < 8; ++i) {
    const double x = kByteLeft + kByteStep * i;
    byteLabels[i] = new QLabel(QStringLiteral("Byte %1").arg(i), this);
    place(byteLabels[i], x, kRowLabelY, kByteWidth, 8);
    byteCombos[i] = new QComboBox(this);
    byteCombos[i]->setEditable(true);
    byteCombos[i]->addItems({QStringLiteral("Hex"), QStringLiteral("Dec"), QStringLiteral("ASCII")});
    place(byteCombos[i], x, kRowY, kByteWidth, 12);
    // Each key typed in a byte combo chooses an item through OnByteFormatEdit.
    spellItemOnEachKey(byteCombos[i], this, [this, i] { OnByteFormatEdit(i); });
  }
  addButton = new QPushButton(QStringLiteral("Add"), this);
  place(addButton, 283, 28, 28, 13);
  deleteButton = new QPushButton(QStringLiteral("Delete"), this);
  place(deleteButton, 283, 43, 28, 13);
  // Neither button becomes the default when focused, and keyPressEvent turns Enter into closing
  // the dialog instead.
  for (QPushButton* b : {addButton, deleteButton}) b->setAutoDefault(false);
  // activated fires only on a user choice, so initialisation calls OnPortChange itself.
  connect(portCombo, &QComboBox::activated, this, [this] { OnPortChange(); });
  connect(addButton, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(deleteButton, &QPushButton::clicked, this, [this] { OnDelete(); });
  setFixedSize(du.x(319), du.y(143));
  // Runs last, after the fixed size is set, because it moves and grows what was already placed.
  widenByteCombos(byteLabels);
}

// The platform's combo boxes give their arrow more room than the template did: the byte combos
// grow until "ASCII" shows whole, and the buttons, the frame and the dialog move out with them.
void DataFromat::widenByteCombos(const std::array<QLabel*, 8>& byteLabels) {
  // Measured on the first combo and applied to all eight, which share the same width and font.
  const int extra = comboShortfall(byteCombos[0], QStringLiteral("ASCII"));
  if (extra <= 0) return;
  for (int i = 0; i < 8; ++i) {
    for (QWidget* w : {static_cast<QWidget*>(byteCombos[i]), static_cast<QWidget*>(byteLabels[i])}) {
      QRect r = w->geometry();
      // For example, with extra = 6, combo i moves right by 6 i and grows by 6, so combo 7 ends 48
      // pixels further right. That is the same shift given to the buttons, the frame and the
      // dialog.
      r.translate(i * extra, 0);
      r.setWidth(r.width() + extra);
      w->setGeometry(r);
    }
  }
  const int shift = 8 * extra;
  for (QPushButton* b : {addButton, deleteButton}) b->move(b->x() + shift, b->y());
  groupBox->resize(groupBox->width() + shift, groupBox->height());
  setFixedSize(width() + shift, height());
}

bool DataFromat::OnInitDialog() {
  // The list fills the group box below the buttons, framed by the gap g beside the Delete button.
  const QRect lastCombo = byteCombos[7]->geometry();
  const QRect del = deleteButton->geometry();
  const int g = del.left() - (lastCombo.right() + 1);
  const QRect frame = groupBox->geometry();
  // For example, a last combo ending at pixel 550 and Delete starting at 557 give g = 6. The list
  // then starts 12 pixels below Delete and stops 6 above the frame's bottom.
  const QRect area(QPoint(idEdit->geometry().left(), del.bottom() + 1 + 2 * g),
                   QPoint(del.right(), frame.bottom() - g));
  std::initializer_list<ReportColumn> columns = {
      {"NO.", 35, true},     {"ID", 70, false},     {"Byte 0", 63, true}, {"Byte 1", 63, true},
      {"Byte 2", 63, true},  {"Byte 3", 63, true},  {"Byte 4", 63, true}, {"Byte 5", 63, true},
      {"Byte 6", 63, true},  {"Byte 7", 63, true}};
  list = createReportList(this, area, 609, columns);

  // One item per port of the selected board.
  for (int p = 0; p < selectedBoardPortCount(state()); ++p) portCombo->addItem(QStringLiteral("Port %1").arg(p + 1));
  // Each byte combo starts on its first item, Hex.
  for (QComboBox* c : byteCombos) c->setCurrentIndex(0);
  const int shown = state().currentPort;
  // A remembered port the board lacks leaves nothing chosen. OnPortChange then returns early,
  // leaving the buttons enabled and the list empty.
  portCombo->setCurrentIndex(shown < portCombo->count() ? shown : -1);
  OnPortChange();
  return true;
}

int DataFromat::selectedPort() const {
  const int p = portCombo->currentIndex();
  // The range check also keeps indexes into dataFormats and portEnabled inside their arrays.
  return p >= 0 && p < kMaxPorts ? p : -1;
}

void DataFromat::showRule(int row, int rule) {
  const DataFormatTable& table = state().dataFormats[selectedPort()];
  // Row numbers start at 1 and the ID shows as uppercase hexadecimal. For example, rule 2 with ID
  // 0x1a shows as 3 and 1A.
  std::vector<QString> texts{QString::number(row + 1),
                             QString::number(table.id[rule].load(), 16).toUpper()};
  for (int i = 0; i < 8; ++i)
    texts.push_back(QString::fromLatin1(ruleCellText(static_cast<ByteFormat>(table.format[rule][i].load()))));
  setReportRow(list, row, texts);
}

void DataFromat::OnPortChange() {
  const int p = selectedPort();
  if (p < 0) return;
  // A disabled port shows an empty list and disabled Add and Delete buttons, whatever rules it
  // holds.
  const bool enabled = state().portEnabled[p] != 0;
  addButton->setEnabled(enabled);
  deleteButton->setEnabled(enabled);
  list->setRowCount(0);
  if (enabled) {
    const int n = state().dataFormats[p].count;
    for (int k = 0; k < n; ++k) showRule(k, k);
  }
  groupBox->setTitle(QStringLiteral("Port %1 Data Format").arg(p + 1));
}

void DataFromat::OnByteFormatEdit(int byte) {
  QComboBox* combo = byteCombos[byte];
  const QString typed = combo->currentText();
  // The typed text picks the item. selectSpelledItem keeps the matching leading characters before
  // the caret and selects the rest of the item.
  selectSpelledItem(combo, byteComboItemForTyping(typed.toStdString()), typed);
}

void DataFromat::OnAdd() {
  const int p = selectedPort();
  if (p < 0 || !state().portEnabled[p]) return;
  // Checked before the edits are read; addDisplayRule reports a full table as well.
  if (list->rowCount() >= kMaxRules) {
    warn(this, "The data format list is full !");
    return;
  }
  const uint32_t id = readIdentifierText(idEdit->text().toStdString());
  std::array<ByteFormat, 8> formats{};
  for (int i = 0; i < 8; ++i) formats[i] = byteFormatForComboText(byteCombos[i]->currentText().toStdString());
  DataFormatTable& table = state().dataFormats[p];
  // The count is taken before the add, because on success the new rule sits at index n. For
  // example, with three rules the new one goes to row 3, shown as number 4.
  const int n = table.count;
  // Any result other than Added leaves the list as it was.
  switch (addDisplayRule(table, id, formats)) {
    case RuleAddResult::Full: warn(this, "The data format list is full !"); return;
    case RuleAddResult::Duplicate: warn(this, "ID is exist, please delete it first!"); return;
    case RuleAddResult::AllHex: warn(this, "Default format is hexadecimal"); return;
    case RuleAddResult::Added: break;
  }
  showRule(n, n);
}

void DataFromat::OnDelete() {
  const int p = selectedPort();
  if (p < 0 || !state().portEnabled[p]) return;
  const int s = selectedReportRow(list);
  // With no row selected there is nothing to delete.
  if (s < 0) return;
  DataFormatTable& table = state().dataFormats[p];
  if (!deleteDisplayRule(table, s)) return;
  const int n = table.count;
  // Rows from the deleted one onward are redrawn from the table, and the surplus last row is
  // dropped. For example, deleting row 1 of four redraws rows 1 and 2 and trims the list to three.
  for (int k = s; k < n; ++k) showRule(k, k);
  list->setRowCount(n);
  // The selection stays on the same row, or moves to the new last row when the last one went. For
  // example, deleting row 3 of four selects row 2.
  selectReportRow(list, s < n ? s : n - 1);
  list->setFocus();
}

void runDataFormatDialog(QWidget* owner) {
  DataFromat dialog(owner);
  // Add and Delete write straight into the program state, so nothing needs saving once the dialog
  // ends.
  prompter().runModal(&dialog);
}

// No push button is the default: Enter ends the dialog as the close box does, wherever the focus
// is. What Add and Delete did stays.
void DataFromat::keyPressEvent(QKeyEvent* e) {
  if (isEnterKey(e)) return accept();
  QDialog::keyPressEvent(e);
}

}  // namespace korvane
