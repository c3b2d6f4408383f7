// Editable combo boxes on this platform: room for an item's text, and typed text that chooses an
// item but never becomes one.
#pragma once
#include <QString>
#include <functional>

class QComboBox;
class QObject;

namespace korvane {

// Pixels the combo box's text field lacks to show `text` whole with a character to spare;
// 0 or less when it fits.
int comboShortfall(const QComboBox* combo, const QString& text);

// Typed text chooses an item only as that item's whole text and never becomes one; when the
// typing ends the box shows its chosen item again.
void keepToItems(QComboBox* combo);

// Every key the user types runs `choose`, which selects an item by the typed text; nothing else
// turns the typing into an item or completes it, so the next key chooses anew.
void chooseItemOnEachKey(QComboBox* combo, const QObject* context, std::function<void()> choose);

// As chooseItemOnEachKey, for a `choose` that shows its item with selectSpelledItem: Backspace
// then takes back the last typed character, not the selected rest of the item, which nobody typed.
void spellItemOnEachKey(QComboBox* combo, const QObject* context, std::function<void()> choose);

// Selects an item and shows its text, as a selection made by the program does (no notice).
void selectItem(QComboBox* combo, int index);
// Selects the item that typed text chose.
void selectTypedItem(QComboBox* combo, int index);

// Selects an item for the text just typed and shows it: as much of `typed` as spells the item's
// beginning (case aside) stays in front of the caret and the rest of the item is selected, so the
// next key goes on spelling the item; a key that does not is dropped.
void selectSpelledItem(QComboBox* combo, int index, const QString& typed);

}  // namespace korvane
