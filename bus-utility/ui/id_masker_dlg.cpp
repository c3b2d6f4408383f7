/*
 * Lets the user edit each port's list of IDs in the ID mask and its To Pass or Un Pass type,
 * writing straight into the shared program state. createControls places the widgets by template
 * dialog units. OnInitDialog then builds the list inside the group box and fills the port combo.
 * OnPortChange redraws the list, the title and the radio buttons for the chosen port. Add, Del and
 * the two radios change state().idFilters or state().idFilterType for the selected port, and only
 * the rows that changed are redrawn.
 */
#include "bus-utility/ui/id_masker_dlg.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>

#include "bus-utility/core/display_rules.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/ui/combo_box.h"
#include "bus-utility/ui/dialog_units.h"
#include "bus-utility/ui/enter_key.h"
#include "bus-utility/ui/prompter.h"
#include "bus-utility/ui/report_list.h"

namespace korvane {

IDMasker::IDMasker(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("ID Masker"));
  createControls();
  // The controls must exist before OnInitDialog, which reads their geometry.
  OnInitDialog();
}

// Template 139, in dialog units.
void IDMasker::createControls() {
  const DialogUnits du(font());
  auto place = [&](QWidget* w, double x, double y, double width, double height) {
    w->setGeometry(du.rect(x, y, width, height));
  };
  groupBox = new QGroupBox(QStringLiteral("Port 1 ID Masker"), this);
  place(groupBox, 4, 36, 122, 86);
  place(new QLabel(QStringLiteral("Port NO."), this), 7, 8, 32, 8);
  portCombo = new QComboBox(this);
  portCombo->setEditable(true);
  keepToItems(portCombo);
  place(portCombo, 40, 6, 50, 12);
  unPassRadio = new QRadioButton(QStringLiteral("Un Pass"), this);
  place(unPassRadio, 10, 22, 45, 10);
  toPassRadio = new QRadioButton(QStringLiteral("To Pass"), this);
  place(toPassRadio, 65, 22, 45, 10);
  idLabel = new QLabel(QStringLiteral("ID"), this);
  place(idLabel, 10, 50, 8, 8);
  idEdit = new QLineEdit(this);
  place(idEdit, 19, 48, 36, 12);
  place(new QLabel(QStringLiteral("(Hex)"), this), 57, 50, 19, 8);
  addButton = new QPushButton(QStringLiteral("Add"), this);
  place(addButton, 77, 47, 21, 13);
  delButton = new QPushButton(QStringLiteral("Del"), this);
  place(delButton, 101, 47, 21, 13);
  // Neither button becomes the default when focused, so Enter reaches keyPressEvent instead of
  // pressing Add or Del.
  for (QPushButton* b : {addButton, delButton}) b->setAutoDefault(false);
  connect(portCombo, &QComboBox::activated, this, [this] { OnPortChange(); });
  connect(addButton, &QPushButton::clicked, this, [this] { OnAdd(); });
  connect(delButton, &QPushButton::clicked, this, [this] { OnDel(); });
  connect(toPassRadio, &QRadioButton::clicked, this, [this] { OnToPass(); });
  connect(unPassRadio, &QRadioButton::clicked, this, [this] { OnUnPass(); });
  setFixedSize(du.x(130), du.y(126));
}

bool IDMasker::OnInitDialog() {
  // The list fills the group box below the buttons, framed by the gap g between Add and Del.
  const QRect add = addButton->geometry();
  const QRect del = delButton->geometry();
  // Example: Add ending at pixel 99 and Del starting at 104 give g = 4, so the list starts 8
  // pixels below Add's bottom edge and ends 4 pixels above the group box's bottom edge.
  const int g = del.left() - (add.right() + 1);
  const QRect area(QPoint(idLabel->geometry().left(), add.bottom() + 1 + 2 * g),
                   QPoint(del.right(), groupBox->geometry().bottom() - g));
  // The two column widths, 70 and 154, add up to the 224 passed as the list's total.
  list = createReportList(this, area, 224, {{"NO.", 70, true}, {"ID", 154, false}});

  for (int p = 0; p < selectedBoardPortCount(state()); ++p) portCombo->addItem(QStringLiteral("Port %1").arg(p + 1));
  const int shown = state().currentPort;
  // A current port beyond the board's ports leaves no selection. OnPortChange then returns at
  // once, and the list stays empty.
  portCombo->setCurrentIndex(shown < portCombo->count() ? shown : -1);
  OnPortChange();
  return true;
}

int IDMasker::selectedPort() const {
  const int p = portCombo->currentIndex();
  // An empty combo's index of -1, or an index at or past kMaxPorts, gives -1, and every caller
  // returns early on it.
  return p >= 0 && p < kMaxPorts ? p : -1;
}

void IDMasker::showType(uint8_t type) {
  (type ? toPassRadio : unPassRadio)->setChecked(true);
  (type ? unPassRadio : toPassRadio)->setChecked(false);
}

void IDMasker::showId(int row) {
  const IdFilterTable& table = state().idFilters[selectedPort()];
  // Row k shows its 1-based number and the stored ID in upper-case hex.
  setReportRow(list, row, {QString::number(row + 1), QString::number(table.id[row].load(), 16).toUpper()});
}

void IDMasker::OnPortChange() {
  const int p = selectedPort();
  if (p < 0) return;
  const bool enabled = state().portEnabled[p] != 0;
  addButton->setEnabled(enabled);
  delButton->setEnabled(enabled);
  list->setRowCount(0);
  // A disabled port shows no IDs and its buttons are disabled, but its stored table is kept.
  if (enabled)
    for (int k = 0; k < state().idFilters[p].count; ++k) showId(k);
  groupBox->setTitle(QStringLiteral("Port %1 ID Masker").arg(p + 1));
  showType(state().idFilterType[p]);
}

void IDMasker::OnAdd() {
  const int p = selectedPort();
  if (p < 0 || !state().portEnabled[p]) return;
  // The limit is checked against the rows shown, which for an enabled port match the table's
  // count.
  if (list->rowCount() >= kMaxFilterIds) {
    prompter().messageBox(this, QStringLiteral("The id mask list is full !"),
                          QStringLiteral("Warnning"), MsgIcon::Warning);
    return;
  }
  IdFilterTable& table = state().idFilters[p];
  // n is read before the add, so only row n, the old count, is drawn afterwards. An ID that is not
  // added leaves the list unchanged.
  const int n = table.count;
  if (addFilterId(table, readIdentifierText(idEdit->text().toStdString())) == FilterAddResult::Added)
    showId(n);
}

void IDMasker::OnDel() {
  const int p = selectedPort();
  if (p < 0 || !state().portEnabled[p]) return;
  const int s = selectedReportRow(list);
  if (s < 0) return;
  IdFilterTable& table = state().idFilters[p];
  if (!deleteFilterId(table, s)) return;
  const int n = table.count;
  // Rows from s onward have moved up one, so they are redrawn. The list is then cut to the new
  // count, and the selection stays at s or moves to the new last row, which is -1 once the list is
  // empty.
  for (int k = s; k < n; ++k) showId(k);
  list->setRowCount(n);
  selectReportRow(list, s < n ? s : n - 1);
  list->setFocus();
}

void IDMasker::OnToPass() {
  const int p = selectedPort();
  if (p < 0) return;
  state().idFilterType[p] = 1;
  showType(1);
}

void IDMasker::OnUnPass() {
  const int p = selectedPort();
  if (p < 0) return;
  state().idFilterType[p] = 0;
  showType(0);
}

void runIdMaskerDialog(QWidget* owner) {
  IDMasker dialog(owner);
  prompter().runModal(&dialog);
}

// No push button is the default: Enter ends the dialog as the close box does, wherever the focus
// is. What Add and Delete did stays.
void IDMasker::keyPressEvent(QKeyEvent* e) {
  if (isEnterKey(e)) return accept();
  QDialog::keyPressEvent(e);
}

}  // namespace korvane
