/*
 * Keeps a typing limit on line edits without cutting text the program sets, reads the edit row's
 * controls into an EditRow, and finds a list's selected row. The limit and the last accepted
 * length are stored as dynamic properties on the edit itself. A textChanged hook refreshes that
 * length, and a TypingLimit validator compares each proposed text with both values.
 */
#include "bus-utility/ui/edit_row.h"

#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QTableWidget>
#include <QValidator>

#include "bus-utility/ui/korvane_dlg.h"

namespace korvane {

namespace {

constexpr const char* kLimitProperty = "typingLimit";
constexpr const char* kLengthProperty = "acceptedLength";

// Refuses an edit that makes the text longer than the limit and longer than it was.
class TypingLimit : public QValidator {
 public:
  explicit TypingLimit(QLineEdit* edit) : QValidator(edit), edit_(edit) {}
  State validate(QString& input, int&) const override {
    const int limit = edit_->property(kLimitProperty).toInt();
    const int before = edit_->property(kLengthProperty).toInt();
    // Example: with a limit of 8 and a field holding 10 characters set by the program, deleting
    // down to 9 is accepted because 9 is not longer than 10, but typing up to 11 is refused.
    return input.size() > limit && input.size() > before ? Invalid : Acceptable;
  }

 private:
  QLineEdit* edit_;
};

}  // namespace

void setTypingLimit(QLineEdit* edit, int characters) {
  edit->setProperty(kLimitProperty, characters);
  // A later call only changes the limit. The validator and the length hook come from the first
  // call, so they are not added a second time.
  if (edit->validator() && edit->property(kLengthProperty).isValid()) return;
  edit->setMaxLength(32767);  // the program's own texts are never cut
  edit->setProperty(kLengthProperty, static_cast<int>(edit->text().size()));
  QObject::connect(edit, &QLineEdit::textChanged, edit, [edit](const QString& text) {
    edit->setProperty(kLengthProperty, static_cast<int>(text.size()));
  });
  edit->setValidator(new TypingLimit(edit));
}

int typingLimit(const QLineEdit* edit) { return edit->property(kLimitProperty).toInt(); }

EditRow readEditRow(const CKorvaneDlg& dlg) {
  EditRow e;
  e.modeText = dlg.modeCombo->currentText().toStdString();
  e.idText = dlg.idEdit->text().toStdString();
  e.rtrText = dlg.rtrCombo->currentText().toStdString();
  e.dlenText = dlg.dlenCombo->currentText().toStdString();
  e.timerText = dlg.timerEdit->text().toStdString();
  for (int i = 0; i < 8; ++i) e.dataText[i] = dlg.dataEdits[i]->text().toStdString();
  e.modeIndex = dlg.modeCombo->currentIndex();
  e.rtrIndex = dlg.rtrCombo->currentIndex();
  e.dlenIndex = dlg.dlenCombo->currentIndex();
  return e;
}

int selectedListRow(const QTableWidget* list) {
  const QModelIndexList rows = list->selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}

}  // namespace korvane
