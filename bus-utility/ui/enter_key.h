// Enter on the main keyboard or on the keypad: the key that would press a dialog's default button.
#pragma once
#include <QKeyEvent>

namespace korvane {

inline bool isEnterKey(const QKeyEvent* e) {
  return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

}  // namespace korvane
