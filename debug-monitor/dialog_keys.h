// Enter and the default button in the monitor's dialogs, which have no default button.
#pragma once
#include <initializer_list>

class QDialog;
class QKeyEvent;
class QPushButton;

namespace monitor {

// Enter clicks the push button that has the focus and otherwise closes the dialog (as OK would).
// True when the key was taken.
bool enterClosesDialog(QDialog* dialog, QKeyEvent* event);

// The buttons neither are nor become the default button.
void noDefault(std::initializer_list<QPushButton*> buttons);

}  // namespace monitor
