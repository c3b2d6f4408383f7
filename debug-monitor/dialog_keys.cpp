/*
 * Gives the monitor's dialogs shared Enter handling: because no button is ever default, each
 * dialog's keyPressEvent passes Enter here, which clicks the focused push button or else accepts
 * the dialog.
 */
#include "debug-monitor/dialog_keys.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>

namespace monitor {

bool enterClosesDialog(QDialog* dialog, QKeyEvent* event) {
  if (event->modifiers() & ~Qt::KeypadModifier) return false;
  if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return false;
  if (auto* button = qobject_cast<QPushButton*>(dialog->focusWidget())) {
    button->click();
    return true;
  }
  dialog->accept();
  return true;
}

void noDefault(std::initializer_list<QPushButton*> buttons) {
  for (QPushButton* b : buttons) {
    b->setAutoDefault(false);
    b->setDefault(false);
  }
}

}  // namespace monitor
