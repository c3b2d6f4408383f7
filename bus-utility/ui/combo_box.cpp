#include "bus-utility/ui/combo_box.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace korvane {

namespace {

// Backspace over a spelled item: the selection runs from the caret to the end of the item and was
// never typed, so the character before it goes too.
class TakeBackTypedCharacter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const auto* key = static_cast<const QKeyEvent*>(e);
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit || key->key() != Qt::Key_Backspace || key->modifiers() != Qt::NoModifier)
      return false;
    const int start = edit->selectionStart();
    const int end = edit->selectionEnd();
    if (edit->hasSelectedText() && start > 0 && end == edit->text().size())
      edit->setSelection(end, start - 1 - end);
    return false;  // the edit deletes the selection, and the edit notice chooses again
  }
};

}  // namespace

int comboShortfall(const QComboBox* combo, const QString& text) {
  QStyleOptionComboBox option;
  option.initFrom(combo);
  option.editable = true;
  const QRect field = combo->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                     QStyle::SC_ComboBoxEditField, combo);
  const QFontMetrics fm(combo->font());
  return fm.horizontalAdvance(text) + fm.averageCharWidth() - field.width();
}

void keepToItems(QComboBox* combo) {
  combo->setInsertPolicy(QComboBox::NoInsert);
  QObject::connect(combo->lineEdit(), &QLineEdit::editingFinished, combo, [combo] {
    const int chosen = combo->currentIndex();
    if (chosen >= 0 && combo->currentText() != combo->itemText(chosen))
      combo->setEditText(combo->itemText(chosen));
  });
}

void chooseItemOnEachKey(QComboBox* combo, const QObject* context, std::function<void()> choose) {
  combo->setInsertPolicy(QComboBox::NoInsert);
  // Inline completion runs after the key's edit notice: it would complete over the item just
  // chosen and leave only its tail selected, so the next key would be added instead of choosing.
  combo->setCompleter(nullptr);
  QObject::connect(combo->lineEdit(), &QLineEdit::textEdited, context, std::move(choose));
}

void spellItemOnEachKey(QComboBox* combo, const QObject* context, std::function<void()> choose) {
  chooseItemOnEachKey(combo, context, std::move(choose));
  combo->lineEdit()->installEventFilter(new TakeBackTypedCharacter(combo->lineEdit()));
}

void selectItem(QComboBox* combo, int index) {
  combo->setCurrentIndex(index);
  combo->setEditText(combo->itemText(index));
}

void selectTypedItem(QComboBox* combo, int index) {
  selectItem(combo, index);
  // The item replaces what was typed and is selected as a whole, so the next key replaces it.
  if (QLineEdit* edit = combo->lineEdit()) edit->selectAll();
}

void selectSpelledItem(QComboBox* combo, int index, const QString& typed) {
  selectItem(combo, index);
  const QString item = combo->itemText(index);
  qsizetype spelled = 0;
  while (spelled < typed.size() && spelled < item.size() &&
         typed[spelled].toCaseFolded() == item[spelled].toCaseFolded())
    ++spelled;
  // The selection runs backwards from the item's end, so the caret stands behind what was typed.
  if (QLineEdit* edit = combo->lineEdit())
    edit->setSelection(static_cast<int>(item.size()), static_cast<int>(spelled - item.size()));
}

}  // namespace korvane
