#include "bus-utility/ui/combo_box.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionComboBox>

namespace korvane {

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

}  // namespace korvane
