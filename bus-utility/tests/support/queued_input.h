// Input as a person gives it: queued by the window system for the widget's window, delivered by
// the event loop later, like keys typed or clicks made while a handler still runs.
#pragma once
#include <Qt>

class QWidget;

namespace korvane::test {

// A key pressed and released in the window that holds `w`.
void queueKey(QWidget* w, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
// A left click in the middle of `w`.
void queueClick(QWidget* w);
// A turn of the wheel over the middle of `w` (120 is one notch away from the user).
void queueWheel(QWidget* w, int delta);

}  // namespace korvane::test
