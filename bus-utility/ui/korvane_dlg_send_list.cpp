// The edit row and the send lists: Add, Modify, Delete, the click on a row, and the combo boxes'
// and fields' own behaviour.
#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>

#include "bus-utility/core/cyclic_slots.h"
#include "bus-utility/core/number_reading.h"
#include "bus-utility/core/program_state.h"
#include "bus-utility/core/send_row.h"
#include "bus-utility/ui/combo_box.h"
#include "bus-utility/ui/edit_row.h"
#include "bus-utility/ui/korvane_dlg.h"
#include "bus-utility/ui/prompter.h"
#include "bus-utility/ui/report_list.h"

namespace korvane {

namespace {

// OnAdd scrolls only once a list holds more rows than this, adding kScrollPixelsPerRow for each
// extra row to the scroll bar's value; with 10 rows the bar moves by (10 - 7) * 30 = 90 pixels.
constexpr int kVisibleRows = 7;
constexpr int kScrollPixelsPerRow = 30;

// The first non-blank character among the first nine of a combo box's typed text, or 0.
char firstTyped(const QComboBox* combo) {
  // QChar::toLatin1 yields 0 for a character outside Latin-1, so such a character reads the same
  // as no character at all.
  const QString text = combo->currentText().left(9);
  for (QChar c : text)
    if (c != QLatin1Char(' ')) return c.toLatin1();
  // Empty or all-blank text gives 0, and every caller then chooses item 0 or its length
  // equivalent.
  return 0;
}

// Whether the user moved into the field (a click, Tab, a shortcut, or the program's own move), not
// had the focus handed back by a closed menu or a window made active again.
bool entered(const QEvent* e) {
  // The cast is sound only for focus events; eventFilter calls this only after checking for
  // FocusIn.
  switch (static_cast<const QFocusEvent*>(e)->reason()) {
    case Qt::MouseFocusReason:
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
    case Qt::OtherFocusReason:
      return true;
    // Returning to the window or closing a popup lands here, so a field keeps its text instead of
    // being cleared by its focus handler.
    default:
      return false;
  }
}

// Notices the dialog template would deliver: a field gaining the focus, a click beside the rows.
class EditRowNotices : public QObject {
 public:
  explicit EditRowNotices(CKorvaneDlg* dlg) : QObject(dlg), dlg_(dlg) {}

  // It only reports to the dialog and always returns false, so every event still reaches the
  // widget it was meant for.
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() == QEvent::FocusIn && entered(e)) {
      if (watched == dlg_->idEdit)
        dlg_->OnIdEditFocus();
      else if (watched == dlg_->timerEdit)
        dlg_->OnTimerEditFocus();
      // The data fields are checked after the idEdit/timerEdit chain; since a watched object is
      // one widget, at most one focus handler runs per event.
      for (int i = 0; i < 8; ++i)
        if (watched == dlg_->dataEdits[i]) dlg_->OnDataEditFocus(i);
    } else if (e->type() == QEvent::MouseButtonRelease) {
      // A null entry in sendLists is skipped.
      for (int p = 0; p < kMaxPorts; ++p) {
        QTableWidget* list = dlg_->sendLists[p];
        if (list && watched == list->viewport()) {
          const auto* me = static_cast<QMouseEvent*>(e);
          // A release over a row is not reported from here; a release beside the rows reports row
          // -1, which OnSendListClick stores as no selection.
          if (!list->indexAt(me->position().toPoint()).isValid()) dlg_->OnSendListClick(p, -1);
        }
      }
    }
    return false;
  }

 private:
  CKorvaneDlg* dlg_;
};

}  // namespace

void CKorvaneDlg::connectEditRow() {
  // The property makes every later call a no-op, so no signal is connected twice and no handler
  // runs twice for one action.
  if (property("editRowConnected").toBool()) return;
  setProperty("editRowConnected", true);
  // Parented to the dialog, so it lives as long as the dialog; one filter serves every watched
  // widget.
  auto* notices = new EditRowNotices(this);
  // User actions only: a selection made by the program raises no notice.
  connect(modeCombo, &QComboBox::activated, this, [this] { OnModeChange(); });
  connect(rtrCombo, &QComboBox::activated, this, [this] { OnRtrChange(); });
  connect(dlenCombo, &QComboBox::activated, this, [this] { OnDlenChange(); });
  chooseItemOnEachKey(modeCombo, this, [this] { OnModeEditChange(); });
  chooseItemOnEachKey(rtrCombo, this, [this] { OnRtrEditChange(); });
  chooseItemOnEachKey(dlenCombo, this, [this] { OnDlenEditChange(); });
  // The ID starts at the standard-mode limit of 3; OnModeChange, OnIdEditFocus and
  // LoadRowIntoFields later switch it between 3 and 8. Each data byte takes 2 characters, the
  // timer 5.
  setTypingLimit(idEdit, 3);
  for (QLineEdit* e : dataEdits) setTypingLimit(e, 2);
  setTypingLimit(timerEdit, 5);
  idEdit->installEventFilter(notices);
  timerEdit->installEventFilter(notices);
  for (QLineEdit* e : dataEdits) e->installEventFilter(notices);
  for (QTableWidget* list : sendLists) {
    // OnAdd moves the scroll bar by pixel amounts, which only this mode makes pixel values.
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Cells change only through the edit row and Add, Modify or Delete, never by typing into the
    // list.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->viewport()->installEventFilter(notices);
  }
}

void CKorvaneDlg::setIdLimit(int characters) { setTypingLimit(idEdit, characters); }

// Reads every cell of the row, lets storeEditRow merge the edit row into them, then writes back
// only kColMode through kColTimer, so the number column keeps its text. The ID that storeEditRow
// returns replaces idEdit's text. An out-of-range port or row changes nothing.
void CKorvaneDlg::StoreFieldsIntoRow(int port, int row) {
  if (port < 0 || port >= kMaxPorts) return;
  QTableWidget* list = sendLists[port];
  if (row < 0 || row >= list->rowCount()) return;
  RowCells cells;
  for (int c = 0; c < kSendListColumns; ++c) cells[c] = cellText(list, row, c).toStdString();
  const std::string id = storeEditRow(readEditRow(*this), cells);
  for (int c = kColMode; c <= kColTimer; ++c)
    setCellText(list, row, c, QString::fromStdString(cells[c]));
  idEdit->setText(QString::fromStdString(id));
}

void CKorvaneDlg::LoadRowIntoFields(int port, int row) {
  const bool blank = port < 0 || port >= kMaxPorts || row < 0 || row >= sendLists[port]->rowCount();
  // An out-of-range port or row blanks the edit row: empty fields, mode item 0, RTR item 0, length
  // item 8, then the change handlers set which data fields are enabled.
  if (blank) {
    for (QComboBox* combo : {modeCombo, rtrCombo, dlenCombo}) combo->setEditText(QString());
    idEdit->clear();
    for (QLineEdit* e : dataEdits) e->clear();
    timerEdit->clear();
    selectItem(modeCombo, 0);
    selectItem(rtrCombo, 0);
    selectItem(dlenCombo, 8);
    // idEdit is empty at this point, so OnModeChange returns at once and leaves the ID limit as it
    // was.
    OnModeChange();
    OnRtrChange();
    OnDlenChange();
    return;
  }
  const QTableWidget* list = sendLists[port];
  // A mode cell containing '1' selects item 0 with a 3-character ID limit; any other text, empty
  // included, selects item 1 with 8.
  if (cellText(list, row, kColMode).contains(QLatin1Char('1'))) {
    selectItem(modeCombo, 0);
    setIdLimit(3);
  } else {
    selectItem(modeCombo, 1);
    setIdLimit(8);
  }
  idEdit->setText(cellText(list, row, kColId));
  // An RTR cell containing 'N' selects item 0, whose data fields follow the length; any other text
  // selects item 1, which OnRtrChange leaves with no data field enabled.
  selectItem(rtrCombo, cellText(list, row, kColRtr).contains(QLatin1Char('N')) ? 0 : 1);
  selectItem(dlenCombo, lengthOf(cellText(list, row, kColLen).toStdString()));
  // The handlers run before the data fields are filled, because they decide which fields are
  // enabled; OnModeChange also masks the ID just set.
  OnModeChange();
  OnRtrChange();
  OnDlenChange();
  for (int i = 0; i < 8; ++i) dataEdits[i]->setText(cellText(list, row, kColData0 + i));
  timerEdit->setText(cellText(list, row, kColTimer));
}

void CKorvaneDlg::OnAdd() {
  const int p = state().currentPort;
  // A current port of kMaxPorts or more has no list, and nothing happens.
  if (p >= kMaxPorts) return;
  QTableWidget* list = sendLists[p];
  // At kSendListRows rows the list is full: a warning is shown and no row is added.
  if (list->rowCount() >= kSendListRows) {
    prompter().messageBox(this, QStringLiteral("The list is full"), QStringLiteral("Warnning"),
                          MsgIcon::Warning);
    return;
  }
  const int row = list->rowCount();
  list->insertRow(row);
  setCellText(list, row, kColNo, QString::fromStdString(rowNumberText(row)));
  // Creates each cell with its column's alignment before StoreFieldsIntoRow writes the texts, and
  // reloading the fields then shows exactly what was stored.
  for (int c = 1; c < kSendListColumns; ++c) setCellText(list, row, c, QString());
  StoreFieldsIntoRow(p, row);
  LoadRowIntoFields(p, row);
  // The new row is last; Qt clamps the bar's value to its range, so overshooting stops at the
  // bottom.
  if (list->rowCount() > kVisibleRows) {
    QScrollBar* bar = list->verticalScrollBar();
    bar->setValue(bar->value() + (list->rowCount() - kVisibleRows) * kScrollPixelsPerRow);
  }
  list->selectRow(row);
  // selectedRow mirrors the selection for Modify and Delete.
  selectedRow = row;
  list->setFocus();
  // A new row is not running, so the button offers Send.
  sendButton->setText(QStringLiteral("Send"));
}

void CKorvaneDlg::OnModify() {
  const int p = state().currentPort;
  if (p >= kMaxPorts) return;
  const int row = selectedRow;
  // With no valid row, StoreFieldsIntoRow does nothing and LoadRowIntoFields blanks the edit row
  // before the warning below.
  StoreFieldsIntoRow(p, row);
  LoadRowIntoFields(p, row);
  QTableWidget* list = sendLists[p];
  if (row < 0 || row >= list->rowCount()) {
    prompter().messageBox(this, QStringLiteral("No CAN message is selected!"),
                          QStringLiteral("Warnning"), MsgIcon::Warning);
    return;
  }
  // stopRow runs only for a row with an active cyclic slot; if it succeeds and the new timer is
  // not 0, the row is sent again so the cycle takes up the stored values.
  if (activeSlotOfRow(p, row) >= 0 && stopRow(p, row) && timerValue(readEditRow(*this)) != 0) {
    list->selectRow(row);  // Send works on the list's own selection
    OnSend();
  }
  list->selectRow(row);
  list->setFocus();
}

void CKorvaneDlg::OnDelete() {
  ProgramState& s = state();
  const int p = s.currentPort;
  if (p >= kMaxPorts) return;
  QTableWidget* list = sendLists[p];
  // The list's own selection wins; selectedRow is the fallback when the list shows none.
  int row = selectedListRow(list);
  if (row < 0) row = selectedRow;
  if (row < 0) return;
  selectedRow = row;
  if (row >= list->rowCount()) return;
  const int slot = activeSlotOfRow(p, row);
  // A running row's slot must be released first; if the release fails, the row stays.
  if (slot >= 0 && !releaseSlot(p, slot)) return;
  const int oldCount = list->rowCount();
  list->removeRow(row);
  // The rows below move up, so every number cell is rewritten from its new index.
  for (int i = 0; i < list->rowCount(); ++i)
    setCellText(list, i, kColNo, QString::fromStdString(rowNumberText(i)));
  MoveSlotRowsUp(p, row);
  // rowRunning is shifted in step with the rows and the last old entry is cleared: deleting row 2
  // of 5 copies 3 to 2 and 4 to 3, then zeroes 4.
  for (int i = row; i + 1 < oldCount; ++i) s.rowRunning[p][i] = s.rowRunning[p][i + 1].load();
  s.rowRunning[p][oldCount - 1] = 0;
  // Selects the row that took the deleted one's place, else the new last row, or nothing (-1) when
  // the list is now empty.
  const int next = row < list->rowCount() ? row : list->rowCount() - 1;
  if (next >= 0)
    list->selectRow(next);
  else
    list->clearSelection();
  selectedRow = next;
  list->setFocus();
}

void CKorvaneDlg::OnSendListClick(int port, int row) {
  ProgramState& s = state();
  // Clicks on another port's list are ignored.
  if (port != s.currentPort) return;
  selectedRow = row;
  // Row -1 only clears selectedRow and leaves the edit row as it was.
  if (row < 0) return;
  LoadRowIntoFields(s.currentPort, row);
  // Pause is offered for a running row and Send otherwise; an index at or past kSendListRows
  // counts as not running.
  const bool running = row < kSendListRows && s.rowRunning[port][row];
  sendButton->setText(running ? QStringLiteral("Pause") : QStringLiteral("Send"));
}

void CKorvaneDlg::OnModeChange() {
  // An empty ID stays empty, and the limit is then left unchanged.
  if (idEdit->text().isEmpty()) return;
  const bool extended = modeCombo->currentIndex() == 1;
  setIdLimit(extended ? 8 : 3);
  // The text is read as hex and masked to the chosen mode's width, so switching to standard cuts
  // an extended ID down to what kStdIdMask keeps.
  const uint32_t id =
      readHexBits(idEdit->text().toStdString()) & (extended ? kExtIdMask : kStdIdMask);
  idEdit->setText(QString::fromStdString(hexText(id)));
}

void CKorvaneDlg::OnRtrChange() {
  // Any RTR item but 0 enables no data field; otherwise the first n fields are enabled, n being
  // what lengthOf reads from the length text.
  const int n =
      rtrCombo->currentIndex() != 0 ? 0 : lengthOf(dlenCombo->currentText().toStdString());
  for (int i = 0; i < 8; ++i) dataEdits[i]->setEnabled(i < n);
}

void CKorvaneDlg::OnDlenChange() {
  // With an RTR text containing 'Y', the data fields stay as OnRtrChange left them.
  if (rtrCombo->currentText().contains(QLatin1Char('Y'))) return;
  // The item index is the count: index 5 enables fields 0 to 4.
  const int n = dlenCombo->currentIndex();
  for (int i = 0; i < 8; ++i) dataEdits[i]->setEnabled(i < n);
}

void CKorvaneDlg::OnModeEditChange() {
  // Text whose first non-blank character is '2' picks item 1; anything else picks item 0.
  selectTypedItem(modeCombo, firstTyped(modeCombo) == '2' ? 1 : 0);
  OnModeChange();
}

void CKorvaneDlg::OnRtrEditChange() {
  const char c = firstTyped(rtrCombo);
  // 'Y' or 'y' picks item 1; anything else picks item 0.
  selectTypedItem(rtrCombo, c == 'Y' || c == 'y' ? 1 : 0);
  OnRtrChange();
}

void CKorvaneDlg::OnDlenEditChange() {
  const char c = firstTyped(dlenCombo);
  // A digit from 0 to 8 picks the item of that index, so '5' picks item 5; any other character
  // picks item 0.
  selectTypedItem(dlenCombo, c >= '0' && c <= '8' ? c - '0' : 0);
  OnDlenChange();
}

void CKorvaneDlg::OnIdEditFocus() {
  // Entering the field clears it for fresh typing, with a limit of 8 for any mode item but 0, and
  // 3 otherwise.
  idEdit->clear();
  setIdLimit(modeCombo->currentIndex() != 0 ? 8 : 3);
}

void CKorvaneDlg::OnDataEditFocus(int field) {
  // Field numbers outside 0 to 7 are ignored.
  if (field >= 0 && field < 8) dataEdits[field]->clear();
}

void CKorvaneDlg::OnTimerEditFocus() { timerEdit->clear(); }

}  // namespace korvane
