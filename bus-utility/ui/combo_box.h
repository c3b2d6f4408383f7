// Editable combo boxes on this platform: room for an item's text, and typed text that chooses an
// item but never becomes one.
#pragma once
#include <QString>

class QComboBox;

namespace korvane {

// Pixels the combo box's text field lacks to show `text` whole with a character to spare;
// 0 or less when it fits.
int comboShortfall(const QComboBox* combo, const QString& text);

// Typed text chooses an item only as that item's whole text and never becomes one; when the
// typing ends the box shows its chosen item again.
void keepToItems(QComboBox* combo);

}  // namespace korvane
